// The streaming client: one connection to a server and the images it streams progressively.
// Calling order: Connect; Initialize an image (optionally SetRegion, SetOutputResolution); then
// Request, Wait, ReadMessage, ProcessReceivedData, Decompress until IsComplete.
// A client and its images are used by one thread. Every image decodes into a buffer of its own,
// so images may be decoded on different threads.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "korvia/pixway/PXJ2K.h"

class PXClientImage : public PXImage {
public:
    PXClientImage() = default;
    ~PXClientImage() override;
    PXClientImage(const PXClientImage&) = delete;
    PXClientImage& operator=(const PXClientImage&) = delete;

    void Initialize(const char* study, const char* series, const char* sop, uint8_t* pixelBuffer,
                    unsigned long bufferSize, uint32_t width, uint32_t height, uint16_t bitsAllocated,
                    uint16_t bitsStored, uint16_t samplesPerPixel, uint16_t planarConfiguration,
                    const char* photometricInterpretation, uint32_t frame = 0);
    // x and y from the top-left corner; a region of the whole image is no region.
    void SetRegion(int x, int y, int width, int height);
    void ResetRegion();
    void SetOutputResolution(unsigned long level);

    PX_STATUS ProcessReceivedData();
    PX_STATUS Decompress();
    void ForceImageComplete();
    void ImageComplete();

    // The codec header of the last reply.
    void SetHeaderBuffer(const uint8_t* bytes, unsigned long length);
    PX_STATUS NewReceiver();
    bool ReceiverCreated() const { return m_receiver != nullptr; }
    const uint8_t* GetReceiverState() const;
    unsigned long GetReceiverStateSize() const;

    // This image's decoded picture (interleaved samples, rows from the top) and its header.
    uint8_t* GetPixelData() { return m_decoded.empty() ? nullptr : m_decoded.data(); }
    unsigned long GetPixelDataLength() const { return m_decodedLength; }
    const PXBitmapHeader& GetBitmapHeader() const { return m_bitmap; }
    // Copies the decoded picture into the caller's buffer; false when either is missing.
    bool ClonePixeldata();
    // Frees the decoded picture.
    bool FreeTempPixeldata();

    bool IsUpdated() const { return m_updated; }
    bool IsResolutionComplete() const { return m_resolutionComplete; }
    bool IsComplete() const { return m_complete; }
    bool GetComplete() const { return m_complete; }
    void SetComplete(bool v) { m_complete = v; }
    bool GetDecompressRequired() const { return m_decompressRequired; }
    void SetDecompressRequired(bool v) { m_decompressRequired = v; }
    int GetPercentCompleted() const { return m_percent; }
    void SetPercentCompleted(int v) { m_percent = v; }
    float GetCompressionRatio() const { return m_ratio; }
    void SetCompressionRatio(float v) { m_ratio = v; }
    unsigned long GetImageSize() const { return m_imageSize; }
    void SetImageSize(unsigned long v) { m_imageSize = v; }
    uint32_t GetBytesReceived() const { return m_bytesImage; }
    uint8_t* GetOrgPixelData() const { return m_callerBuffer; }
    void SetOrgPixelData(uint8_t* buffer) { m_callerBuffer = buffer; }
    void SetPixelData(uint8_t* buffer) { m_callerBuffer = buffer; }

    const char* GetSOPInstanceUID() const { return m_sop; }
    const char* GetSeriesInstanceUID() const { return m_series; }
    const char* GetStudyInstanceUID() const { return m_study; }
    uint32_t GetFrame() const { return m_frame; }
    uint32_t GetOutputResolution() const { return m_outputResolution; }
    bool IsRegionSet() const { return m_regionSet; }
    // The region as sent: x, y from the bottom edge, width, height.
    PXRegion GetRegion() const { return PXRegion{64, m_regionX, m_regionY, m_regionWidth, m_regionHeight}; }
    unsigned long GetRegionSize() const { return m_regionSize; }

private:
    friend class PXClient;
    void updateRatio();
    void updateProgress();
    void computeRegionSize();
    void dropCodec();

    bool m_updated = false, m_regionSet = false, m_lastData = false, m_complete = false;
    bool m_decompressRequired = false, m_resolutionComplete = false;
    char m_sop[65] = "", m_series[65] = "", m_study[65] = "";
    uint32_t m_outputResolution = 0;
    std::vector<uint8_t> m_received;
    PXBitmapHeader m_bitmap;
    uint32_t m_regionX = 0, m_regionY = 0, m_regionWidth = 0, m_regionHeight = 0;
    std::vector<uint8_t> m_receiverHeader;
    uint32_t m_bytesImage = 0, m_bytesRegion = 0, m_bytesEarlier = 0;
    unsigned long m_imageSize = 0;
    unsigned long m_callerSize = 0;
    uint8_t* m_callerBuffer = nullptr;
    unsigned long m_regionSize = 1;
    int m_percent = 0;
    float m_ratio = 1000.0f;
    std::unique_ptr<PXReceiver> m_receiver;
    std::unique_ptr<PXJ2KDecompressor> m_decompressor;
    std::vector<uint8_t> m_decoded;
    unsigned long m_decodedLength = 0;
};

class PXClient {
public:
    PXClient() = default;
    virtual ~PXClient();
    PXClient(const PXClient&) = delete;
    PXClient& operator=(const PXClient&) = delete;

    bool Connect(const char* host, unsigned port, PXSecureConnection* secure, const void* auth,
                 unsigned long authLength);
    bool Connect(const char* host, unsigned port) { return Connect(host, port, nullptr, nullptr, 0); }
    bool IsConnected() const { return m_connection != nullptr; }
    void Close();
    PX_STATUS GetStatusInfo() const { return m_status; }
    void SetStatusInfo(PX_STATUS s) { m_status = s; }

    bool Request(PXClientImage* image, unsigned long bytes);
    // True when a reply has begun to arrive within `timeout` seconds.
    bool Wait(int timeout);
    // The image the reply belongs to, or null.
    PXClientImage* ReadMessage();
    void Terminate(PXClientImage* image);

private:
    void drop();
    void forget(PXClientImage* image);

    std::unique_ptr<PXConnection> m_connection;
    int m_timeout = 180;
    unsigned short m_transmitMode = 1;
    std::list<PXClientImage*> m_images;
    PX_STATUS m_status = PX_NORMAL_COMPLETION;
};

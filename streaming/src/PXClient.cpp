/*
 * Requests images over one connection, collects the coded data that arrive and decodes them step
 * by step. A round is Request, Wait, ReadMessage, then ProcessReceivedData and Decompress on the
 * image that ReadMessage returned. Each image keeps its own receiver, byte counters and decoded
 * pixels, while PXClient keeps the connection and a list of plain pointers for matching replies to
 * images. The images belong to the caller, who must call Terminate before destroying one that the
 * client still lists.
 */
#include "korvia/pixway/PXClient.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Null becomes an empty text, and a text too long for the field is cut to fit.
void copyText(char* field, std::size_t size, const char* text) { std::snprintf(field, size, "%s", text ? text : ""); }

}  // namespace

// ---- the image --------------------------------------------------------------------------------

PXClientImage::~PXClientImage() { dropCodec(); }

// Remembers the caller's pixel buffer without copying it; ClonePixeldata writes to it later, so it
// must live until then.
void PXClientImage::Initialize(const char* study, const char* series, const char* sop, uint8_t* pixelBuffer,
                               unsigned long bufferSize, uint32_t width, uint32_t height, uint16_t bitsAllocated,
                               uint16_t bitsStored, uint16_t samplesPerPixel, uint16_t planarConfiguration,
                               const char* photometricInterpretation, uint32_t frame) {
    SetGeometry(width, height, bitsAllocated, bitsStored, samplesPerPixel, planarConfiguration,
                photometricInterpretation);
    copyText(m_study, sizeof m_study, study);
    copyText(m_series, sizeof m_series, series);
    copyText(m_sop, sizeof m_sop, sop);
    m_frame = frame;
    m_callerBuffer = pixelBuffer;
    m_callerSize = bufferSize;
    // Raw size in bytes: 512 x 512 with one 16-bit sample gives 524288.
    m_imageSize = static_cast<unsigned long>(samplesPerPixel) * bitsAllocated / 8 * width * height;
    computeRegionSize();
}

// Estimates how many coded bytes to expect, as the 100% mark for progress: half the raw size of
// the region or image, reduced for the resolution level. 524288 raw bytes give 262144 at level 0
// and 262144 >> 4 = 16384 at level 2. Call it after a change of region, level or image size.
void PXClientImage::computeRegionSize() {
    unsigned long size = m_regionSet ? static_cast<unsigned long>(m_bitsAllocated) / 8 * m_samplesPerPixel *
                                           m_regionWidth * m_regionHeight
                                     : m_imageSize;
    size /= 2;
    // Each resolution level holds a quarter of the samples of the one above.
    unsigned shift = std::min<uint32_t>(m_outputResolution, 16) * 2;
    size >>= shift;
    // Never 0, because updateProgress divides by it.
    m_regionSize = std::max<unsigned long>(size, 1);
}

// Compares the raw image size with all bytes received so far, including those of earlier regions:
// 524288 raw against 65536 received gives 8. Before the first byte the old ratio stays, and it
// does not fall below 1.
void PXClientImage::updateRatio() {
    unsigned long total = static_cast<unsigned long>(m_bytesImage) + m_bytesRegion + m_bytesEarlier;
    if (total != 0) m_ratio = std::max(static_cast<float>(m_imageSize) / static_cast<float>(total), 1.0f);
}

void PXClientImage::updateProgress() {
    updateRatio();
    unsigned long counter = m_regionSet ? m_bytesRegion : m_bytesImage;
    unsigned long long percent = static_cast<unsigned long long>(counter) * 100 / m_regionSize;
    // The expected size is only an estimate, so an unfinished image stays within 1 to 99. 65536 of
    // 262144 bytes show 25, while 400000 would give 152 and show 99. Only a completion flag brings
    // 100.
    if (!m_resolutionComplete && !m_complete) m_percent = static_cast<int>(std::clamp<unsigned long long>(percent, 1, 99));
    else m_percent = 100;
}

// Limits later requests to a rectangle. An invalid rectangle is logged and the former region stays
// in force.
void PXClientImage::SetRegion(int x, int y, int width, int height) {
    const char* fn = "PXClientImage::SetRegion";
    if (x < 0) {
        theLog.LogError(fn, "Negative number for X region offset (%d).  Unable to set region.", x);
        return;
    }
    if (y < 0) {
        theLog.LogError(fn, "Negative number for Y region offset (%d).  Unable to set region.", y);
        return;
    }
    // The sum is taken in 64 bits, as x + width could overflow an int and pass the test.
    if (width < 0 || static_cast<long long>(x) + width > m_width) {
        theLog.LogError(fn, "Invalid region setting, xofs: %d, region width:%d for image of width:%d.  Unable to set region.",
                        x, width, static_cast<int>(m_width));
        return;
    }
    if (height < 0 || static_cast<long long>(y) + height > m_height) {
        theLog.LogError(fn,
                        "Invalid region setting, yofs: %d, region height:%d for image of height:%d.  Unable to set region.",
                        y, height, static_cast<int>(m_height));
        return;
    }
    // The whole image is treated as no region at all; with a region set, ProcessReceivedData would
    // never mark the image complete.
    if (x == 0 && y == 0 && static_cast<uint32_t>(width) == m_width && static_cast<uint32_t>(height) == m_height) {
        ResetRegion();
        return;
    }
    m_regionX = static_cast<uint32_t>(x);
    // The stored row counts from the opposite edge to the caller's: in an image of height 512, y
    // 100 with height 50 becomes 512 - 100 - 50 = 362.
    m_regionY = m_height - static_cast<uint32_t>(y) - static_cast<uint32_t>(height);
    m_regionWidth = static_cast<uint32_t>(width);
    m_regionHeight = static_cast<uint32_t>(height);
    m_regionSet = true;
    m_percent = 0;
    computeRegionSize();
    // Bytes of the previous region move to the running total, so the ratio still counts them while
    // progress starts again from 0.
    m_bytesEarlier += m_bytesRegion;
    m_bytesRegion = 0;
    updateRatio();
}

void PXClientImage::ResetRegion() {
    m_bytesEarlier += m_bytesRegion;
    m_bytesRegion = 0;
    m_regionSet = m_resolutionComplete = false;
    m_percent = 0;
    computeRegionSize();
    updateRatio();
}

// Level 0 is full resolution. Choosing another level reopens the image for progress, as the data
// for the new level may still be to come; the same level keeps its completed state.
void PXClientImage::SetOutputResolution(unsigned long level) {
    bool unchanged = level == m_outputResolution;
    m_outputResolution = static_cast<uint32_t>(level);
    m_imageSize = static_cast<unsigned long>(m_samplesPerPixel) * m_bitsAllocated / 8 * m_width * m_height;
    if (!unchanged) m_resolutionComplete = false;
    computeRegionSize();
}

// Copies the bytes. ProcessReceivedData uses them only when it initializes a new receiver.
void PXClientImage::SetHeaderBuffer(const uint8_t* bytes, unsigned long length) {
    if (bytes && length) m_receiverHeader.assign(bytes, bytes + length);
    else m_receiverHeader.clear();
}

PX_STATUS PXClientImage::NewReceiver() {
    m_receiver = std::make_unique<PXReceiver>();
    return PX_NORMAL_COMPLETION;
}

// Points into the receiver's own storage, so it does not outlive the receiver. Null when there is
// no receiver or its state is empty.
const uint8_t* PXClientImage::GetReceiverState() const {
    return m_receiver && !m_receiver->GetState().empty() ? m_receiver->GetState().data() : nullptr;
}

unsigned long PXClientImage::GetReceiverStateSize() const {
    return m_receiver ? static_cast<unsigned long>(m_receiver->GetState().size()) : 0;
}

// Ends receiving and decoding for this image. Pixels already decoded stay in m_decoded, so
// ClonePixeldata still works afterwards.
void PXClientImage::dropCodec() {
    if (m_receiver) m_receiver->Terminate();
    m_receiver.reset();
    m_decompressor.reset();
}

// Passes the data stored by ReadMessage to the receiver and updates counters and completion flags.
// Call it before reading another reply for the same image, since that would replace m_received.
// Receiver failures come back as PX_RECEIVER_INIT_ERROR, with the precise status only in the log.
PX_STATUS PXClientImage::ProcessReceivedData() {
    const char* fn = "PXClientImage::ProcessReceivedData";
    // A finished image has already given up its receiver, so a further call has nothing to do.
    if (!m_receiver && m_complete) return PX_NORMAL_COMPLETION;
    unsigned long length = static_cast<unsigned long>(m_received.size());
    if (m_regionSet) m_bytesRegion += static_cast<uint32_t>(length);
    else m_bytesImage += static_cast<uint32_t>(length);
    if (m_lastData) {
        m_resolutionComplete = true;
        // The last data of a region or a lower level finish only that request; the image is
        // complete only at level 0 without a region.
        m_complete = m_outputResolution == 0 && !m_regionSet;
    } else {
        m_resolutionComplete = false;
    }
    updateProgress();
    theLog.LogInfo(fn, m_lastData ? "Received last image data of %lu bytes (%d%%) for %s."
                                  : "Received image data of %lu bytes (%d%%) for %s.",
                   length, m_percent, m_sop);
    if (!m_receiver) {
        theLog.LogError(fn, "Function called when a receiver instance does not exist!");
        return PX_RECEIVER_INIT_ERROR;
    }
    if (!m_decompressor) m_decompressor = std::make_unique<PXJ2KDecompressor>();
    if (!m_receiver->IsInitialized()) {
        PX_STATUS status = m_receiver->Initialize(m_receiverHeader.data(), m_receiverHeader.size());
        if (status != PX_NORMAL_COMPLETION) {
            theLog.LogError(fn, "Failed to initialize the receiver.  Cleaning up the receiver: (%d)%s.", status,
                            PXToolkit::ErrorMessage(status));
            m_receiver->Terminate();
            m_receiver.reset();
            return PX_RECEIVER_INIT_ERROR;
        }
    }
    // Only new bytes make decoding worthwhile. An empty delivery shows 100% but is still passed to
    // the receiver.
    if (length != 0) m_decompressRequired = true;
    else m_percent = 100;
    PX_STATUS status = m_receiver->Receive(m_received.data(), length);
    if (status != PX_NORMAL_COMPLETION) {
        theLog.LogError(fn, "Failed to receive data.  Terminating IDP connection for image: (%d)%s.", status,
                        PXToolkit::ErrorMessage(status));
        m_receiver->Terminate();
        // With the receiver gone, the next Request creates a new one and starts without any saved
        // state.
        m_receiver.reset();
        return PX_RECEIVER_INIT_ERROR;
    }
    m_received.clear();
    m_received.shrink_to_fit();
    return PX_NORMAL_COMPLETION;
}

// Decodes what has arrived so far, so it can run after each delivery for a gradually better
// picture. Without new data or without a codec it returns success and leaves m_updated alone.
PX_STATUS PXClientImage::Decompress() {
    const char* fn = "PXClientImage::Decompress";
    if (!m_decompressor || !m_receiver || !m_decompressRequired) return PX_NORMAL_COMPLETION;
    // The picture is decoded into this image's own buffer, at least as large as the caller's.
    unsigned long size = std::max(m_callerSize, m_imageSize);
    // The buffer only grows here, so repeated decoding reuses it.
    if (m_decoded.size() < size) {
        try {
            m_decoded.assign(size, 0);
        } catch (const std::bad_alloc&) {
            return PX_MEMORY_ERROR;
        }
    }
    m_decompressor->SetDisableSwapRB(m_disableSwapDecomp);
    // Goes in as the room available and is read back as the length of the decoded data.
    unsigned long length = static_cast<unsigned long>(m_decoded.size());
    PX_STATUS status = m_decompressor->GetBitmap(m_receiver->Codestream(), m_outputResolution, *this, &m_bitmap,
                                                 m_decoded.data(), &length);
    if (status != PX_NORMAL_COMPLETION) {
        theLog.LogError(fn, "Decompress of image data failed: (%d)%s", status, PXToolkit::ErrorMessage(status));
        return status;
    }
    m_decodedLength = length;
    m_updated = true;
    // Cleared only after success, so a failed decode is tried again at the next call.
    m_decompressRequired = false;
    // Must follow the decoding, because completing the image drops the receiver and decompressor
    // used above.
    if (m_complete) ImageComplete();
    return PX_NORMAL_COMPLETION;
}

// Gathers all byte counts under the image and drops the codec, finished or not. It does not set
// m_complete, so an unfinished image can be requested again, with a new receiver.
void PXClientImage::ForceImageComplete() {
    m_bytesImage += m_bytesRegion + m_bytesEarlier;
    m_bytesRegion = m_bytesEarlier = 0;
    updateProgress();
    dropCodec();
}

void PXClientImage::ImageComplete() {
    if (m_complete) ForceImageComplete();
}

// Copies no more than the caller's buffer holds, so a larger picture is cut off. Returns false
// when there is no buffer or nothing has been decoded.
bool PXClientImage::ClonePixeldata() {
    if (!m_callerBuffer || m_decodedLength == 0) return false;
    std::memcpy(m_callerBuffer, m_decoded.data(), std::min(m_decodedLength, m_callerSize));
    return true;
}

bool PXClientImage::FreeTempPixeldata() {
    // Swapping with an empty vector gives the memory back, which clear alone would not do.
    std::vector<uint8_t>().swap(m_decoded);
    m_decodedLength = 0;
    return true;
}

// ---- the client -------------------------------------------------------------------------------

PXClient::~PXClient() {
    // Only the pointers go; the images themselves are not deleted.
    m_images.clear();
    Close();
}

void PXClient::drop() {
    if (m_connection) m_connection->Close();
    m_connection.reset();
}

bool PXClient::Connect(const char* host, unsigned port, PXSecureConnection* secure, const void* auth,
                       unsigned long authLength) {
    const char* fn = "PXClient::Connect";
    // An existing connection is kept even if another host or port is passed; call Close first to
    // change servers.
    if (m_connection) return true;
    theLog.LogInfo(fn, "Connecting to %s:%d ", host ? host : "", static_cast<int>(port));
    auto connection = std::make_unique<PXConnection>();
    if (secure) connection->SetSecureCallbacks(secure);
    if (auth && authLength) connection->SetAuthenticationBuffer(auth, authLength);
    // Connecting has its own limit of 10 seconds; m_timeout applies only once the connection
    // stands. The object becomes m_connection after success alone, so a non-null m_connection
    // means that connecting worked.
    PX_STATUS status = connection->Connect(host, static_cast<int>(port), 10);
    if (status != PX_NORMAL_COMPLETION) {
        theLog.LogError(fn, "PXConnection::Connect failed: (%d)%s.", status, PXToolkit::ErrorMessage(status));
        connection->Close();
        m_status = status;
        return false;
    }
    connection->SetTimeout(m_timeout);
    m_connection = std::move(connection);
    m_status = PX_NORMAL_COMPLETION;
    return true;
}

void PXClient::Close() {
    if (!m_connection) return;
    // Logged before the drop, as the address and name belong to the connection.
    theLog.LogInfo("PXClient::Close", "Shutting down connection with (%s)%s.", m_connection->GetRemoteIPAddress(),
                   m_connection->GetRemoteHostName());
    drop();
}

void PXClient::forget(PXClientImage* image) { m_images.remove(image); }

void PXClient::Terminate(PXClientImage* image) { forget(image); }

// Asks for up to the given number of bytes more for the image and returns without waiting for the
// reply. Refusals made before anything is sent leave m_status unchanged, so the return value has
// to be checked.
bool PXClient::Request(PXClientImage* image, unsigned long bytes) {
    const char* fn = "PXClient::Request";
    if (!image) return false;
    if (!m_connection) {
        theLog.LogError(fn, "Unable to send request.  Connection has been dropped.");
        image->m_updated = false;
        return false;
    }
    if (image->m_complete) {
        theLog.LogError(fn, "Request made for image that has already been completely received!");
        return false;
    }
    if (bytes == 0) {
        theLog.LogError(fn, "Request made for 0 bytes.  Ignoring request.");
        image->m_updated = false;
        return false;
    }
    // Listed before sending, because ReadMessage accepts replies only for listed images. The
    // search keeps repeated requests from adding the image twice.
    if (std::find(m_images.begin(), m_images.end(), image) == m_images.end()) m_images.push_back(image);

    PXMessage request;
    request.SetStudyInstanceUID(image->m_study);
    request.SetSeriesInstanceUID(image->m_series);
    request.SetSOPInstanceUID(image->m_sop);
    request.m_frame = image->m_frame;
    // The message field has 32 bits, so a larger count is capped instead of wrapping to a small
    // one.
    request.m_requestedBytes = static_cast<uint32_t>(std::min<unsigned long>(bytes, 0xFFFFFFFFul));
    request.m_outputResolution = image->m_outputResolution;
    request.m_transmitMode = m_transmitMode;
    // An existing receiver sends along the state it has reached; a new one has none to send.
    if (image->m_receiver) request.m_receiverState = image->m_receiver->GetState();
    else image->NewReceiver();
    if (image->m_regionSet) {
        // Planar colour is coded as its planes one above the other.
        unsigned planes = image->m_planar == 1 ? 3 : 1;
        // With an image height of 1000 and m_regionY 200, the three regions start at rows 200,
        // 1200 and 2200.
        for (unsigned i = 0; i < planes; ++i)
            request.m_regions.push_back(PXRegion{64, image->m_regionX, image->m_regionY + i * image->m_height,
                                                 image->m_regionWidth, image->m_regionHeight});
    }
    PX_STATUS status = request.SendTagged(m_connection.get(), nullptr, 0);
    if (status != PX_NORMAL_COMPLETION) {
        theLog.LogError(fn, "Unable to send message.  Failure with connection: (%d)%s.", status,
                        PXToolkit::ErrorMessage(status));
        // The image keeps its place in the list and its receiver, so after a new Connect the
        // request can be repeated.
        drop();
        m_status = status;
        return false;
    }
    image->m_updated = false;
    m_status = PX_NORMAL_COMPLETION;
    return true;
}

// Returns true when a message is ready for ReadMessage. On false, m_status tells a timeout from a
// lost connection.
bool PXClient::Wait(int timeout) {
    const char* fn = "PXClient::Wait";
    if (!m_connection) {
        theLog.LogError(fn, "Unable to wait for message.  Connection has been dropped.");
        m_status = PX_NETWORK_ERROR;
        return false;
    }
    unsigned short type = 0;
    PX_STATUS status = m_connection->WaitForMessage(timeout, &type);
    m_status = status;
    if (status == PX_NORMAL_COMPLETION) return true;
    if (status == PX_CONNECTION_CLOSED) {
        theLog.LogInfo(fn, "Connection shut down from (%s)%s.", m_connection->GetRemoteIPAddress(),
                       m_connection->GetRemoteHostName());
        drop();
    } else if (status == PX_TIMEOUT) {
        // A timeout keeps the connection, so the caller may simply wait again; the other failures
        // drop it.
        theLog.LogError(fn, "PXConnection::WaitForMessage timed out: (%d)%s.", status, PXToolkit::ErrorMessage(status));
    } else {
        theLog.LogError(fn, "PXConnection::WaitForMessage  failed: (%d)%s.", status, PXToolkit::ErrorMessage(status));
        drop();
    }
    return false;
}

// Reads one reply and stores its data in the matching image, without decoding. A null result gives
// the reason in m_status.
PXClientImage* PXClient::ReadMessage() {
    const char* fn = "PXClient::ReadMessage";
    if (!m_connection) {
        theLog.LogError(fn, "Attempted to read a message when the connection was not active.");
        m_status = PX_NETWORK_ERROR;
        return nullptr;
    }
    PXMessage reply;
    std::vector<uint8_t> data;
    PX_STATUS status = reply.ReceiveTagged(m_connection.get(), &data);
    if (status != PX_NORMAL_COMPLETION) {
        theLog.LogError(fn, "Unable to receive message.  Failure with connection: (%d)%s.", status,
                        PXToolkit::ErrorMessage(status));
        // After a failed read the position in the stream is unknown, so the connection cannot be
        // used for another message.
        drop();
        m_status = status;
        return nullptr;
    }
    // Replies are matched by SOP instance and frame, not by order. If two listed images share
    // both, the one listed first gets the data.
    auto it = std::find_if(m_images.begin(), m_images.end(), [&](PXClientImage* image) {
        return std::strcmp(image->m_sop, reply.m_sop) == 0 && image->m_frame == reply.m_frame;
    });
    // Happens, for example, when a reply arrives after Terminate. Its message has been read in
    // full, so the connection stays usable for the others.
    if (it == m_images.end()) {
        theLog.LogError(fn, "Received a response for an unknown image SOP: %s", reply.m_sop);
        m_status = PX_INTERNAL_ERROR;
        return nullptr;
    }
    PXClientImage* image = *it;
    if (reply.m_status != PX_NORMAL_COMPLETION) {
        if (reply.m_status == PX_UNSUPPORTED_PROTOCOL_VERSION)
            theLog.LogError(fn, "Server does not support Pixway protocol version %s: %s", PXToolkit::GetVersion(),
                            PXToolkit::ErrorMessage(reply.m_status));
        else
            theLog.LogError(fn, "Server failed processing request for image %s: %s", reply.m_sop,
                            PXToolkit::ErrorMessage(reply.m_status));
        // The server's refusal ends this image only: it leaves the list, while the connection and
        // the other images carry on.
        forget(image);
        m_status = static_cast<PX_STATUS>(reply.m_status);
        return nullptr;
    }
    if (!PXVersionAccepted(reply.m_requestedMajor, reply.m_requestedMinor)) {
        theLog.LogError(fn,
                        "Requested protocol version (Major: %d, Minor: %d) higher than clients's protocol version "
                        "(Major: %d, Minor: %d)",
                        reply.m_requestedMajor, reply.m_requestedMinor, 1, 0);
        forget(image);
        m_status = PX_UNSUPPORTED_PROTOCOL_VERSION;
        return nullptr;
    }
    // Replaces data not yet processed, so each reply needs its ProcessReceivedData before the next
    // one for this image.
    image->m_received = std::move(data);
    image->SetHeaderBuffer(reply.m_codecHeader.data(), static_cast<unsigned long>(reply.m_codecHeader.size()));
    image->m_lastData = reply.m_finalData != 0;
    m_status = PX_NORMAL_COMPLETION;
    return image;
}

#include <chrono>
#include <mutex>
#include <thread>

#include "korvia/relay/Image.h"
#include "korvia/relay/Log.h"

namespace korvia::relay {

namespace {

std::mutex pauseLock;
std::function<void()> retryPause;

void WaitBeforeRetry() {
    std::function<void()> pause;
    {
        std::lock_guard guard(pauseLock);
        pause = retryPause;
    }
    if (pause) pause();
    else std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

frames::ReaderOptions Options(int applicationId) {
    frames::ReaderOptions options;
    options.applicationId = applicationId;
    options.logName = "DSXDICOMFile";
    options.log = [](const std::string& line) { Log::Write(kDebug, line); };
    options.retryPause = WaitBeforeRetry;
    return options;
}

}  // namespace



void DSXDICOMFile::SetRetryPause(std::function<void()> pause) {
    std::lock_guard guard(pauseLock);
    retryPause = std::move(pause);
}

DSXDICOMFile::DSXDICOMFile(int applicationId) : reader_(Options(applicationId)) {}

int DSXDICOMFile::Open(const char* path, bool loadPixelData) { return ToStatus(reader_.Open(path, loadPixelData)); }

int DSXDICOMFile::GetTagToString(int itemId, unsigned long tag, std::string& value) {
    return ToStatus(reader_.GetTagToString(itemId, tag, value));
}

int DSXDICOMFile::GetImageParams() { return ToStatus(reader_.GetImageParams()); }

int DSXDICOMFile::GetImageSize(int& size) { return ToStatus(reader_.GetImageSize(size)); }

int DSXDICOMFile::GetTransferSyntax(int& transferSyntax) { return ToStatus(reader_.GetTransferSyntax(transferSyntax)); }

int DSXDICOMFile::GetCompressionType(int transferSyntax, int& compressionType, bool& lossy) {
    return ToStatus(reader_.GetCompressionType(transferSyntax, compressionType, lossy));
}

int DSXDICOMFile::LoadPixelData(void** pixelData, int frame, int&, double& compressionRatio, bool& lossy) {
    frames::ReadStatus before = reader_.Sticky();
    int status = ToStatus(reader_.LoadPixelData(pixelData, frame, compressionRatio, lossy));
    if (status == DSX_STATUS_DK_BAD_COMPRESSED_DATA && before == frames::ReadStatus::Ok)
        Log::Write(kDebug, "DSXDICOMFile::LoadCompressed - Compressed pixeldata is bad. \"" + reader_.Path() + "\"");
    return status;
}

}  // namespace korvia::relay

// The RLE compression callbacks: whole frames gathered and coded at their end, compressed frames
// decoded as their bytes stream in.
#include "ImageDescription.h"
#include "dicora/dk_codecs.h"

#include "korvia/codec/Rle.h"

#include "Library.h"

#include <cstring>
#include <new>
#include <vector>

namespace dicora {
namespace {

constexpr const char* kCompressor = "DK_RLE_Compressor";
constexpr const char* kDecompressor = "DK_RLE_Decompressor";

// Lives from the first call of a frame until release or a failure, and may serve several frames in
// turn. The bytes handed to the caller stay in out, so they are good only as long as this context
// holds them.
struct RleCompressContext {
    DKI_ImageDescription image;
    std::vector<uint8_t> frame;
    size_t filled = 0;
    std::vector<uint8_t> out;
};

// The decoder collects the frame; once it is taken, frame owns the bytes the caller reads and
// handedBack keeps them from being replaced by later calls for the same frame.
struct RleDecompressContext {
    DKI_ImageDescription image;
    korvia::codec::RleDecoder decoder;
    std::vector<uint8_t> frame;
    bool handedBack = false;
};

// Context must be the type the pointer was created with, since the void pointer does not carry it.
// Clearing the caller's pointer lets later calls see that there is no context.
template <class Context>
void freeContext(void** context) {
    delete static_cast<Context*>(*context);
    *context = nullptr;
}

// The image description with the RLE syntax test that follows it.
DK_STATUS describe(const char* label, int msgID, DKI_ImageDescription* image) {
    DK_STATUS status = DKI_ReadImageDescription(msgID, image);
    if (status != DK_NORMAL_COMPLETION) return status;
    // Both callbacks share this test and its text; the label in the log tells them apart.
    if (image->syntax != RLE) {
        DKlog_Function(label, DKLOG_ERROR, "Compressor called for non RLE transfer syntax.");
        return DK_CALLBACK_CANNOT_COMPLY;
    }
    return DK_NORMAL_COMPLETION;
}

DK_STATUS compress(int msgID, void** context, unsigned int inLength, void* inData, unsigned int* outLength,
                   void** outData, int first, int last, int release) {
    if (release) {
        // Release without a context is refused, which is also what happens after a failure here
        // has already freed it.
        if (!*context) return DK_CALLBACK_CANNOT_COMPLY;
        freeContext<RleCompressContext>(context);
        return DK_NORMAL_COMPLETION;
    }
    if (first) {
        // A context left from the previous frame is used again, so its buffers can be reused;
        // everything that belongs to one frame is set anew below.
        if (!*context) {
            *context = new (std::nothrow) RleCompressContext();
            if (!*context) {
                DKlog_Function(kCompressor, DKLOG_ERROR, "DKI_newBuffer failure for Context");
                return DK_CALLBACK_CANNOT_COMPLY;
            }
        }
        auto* c = static_cast<RleCompressContext*>(*context);
        DK_STATUS status = describe(kCompressor, msgID, &c->image);
        if (status != DK_NORMAL_COMPLETION) {
            freeContext<RleCompressContext>(context);
            return status;
        }
        try {
            // The extra byte makes room for the pad byte of an odd frame. Filling with 0 also
            // wipes the previous frame, so a short frame is not completed with old pixels.
            c->frame.assign(c->image.frameSize + 1, 0);
        } catch (const std::bad_alloc&) {
            DKlog_Function(kCompressor, DKLOG_ERROR, "Unable to allocate buffer to hold frame of size %lu",
                           static_cast<unsigned long>(c->image.frameSize));
            freeContext<RleCompressContext>(context);
            return DK_CALLBACK_CANNOT_COMPLY;
        }
        try {
            c->out.reserve(c->image.frameSize);
        } catch (const std::bad_alloc&) {
            DKlog_Function(kCompressor, DKLOG_ERROR, "Unable to allocate output buffer to hold frame of size %lu",
                           static_cast<unsigned long>(c->image.frameSize));
            freeContext<RleCompressContext>(context);
            return DK_CALLBACK_CANNOT_COMPLY;
        }
        c->filled = 0;
        c->out.clear();
    }
    auto* c = static_cast<RleCompressContext*>(*context);
    if (outLength) *outLength = 0;
    if (outData) *outData = nullptr;
    if (!c) return DK_CALLBACK_CANNOT_COMPLY;
    size_t frameSize = c->image.frameSize;
    // an odd frame arrives with its pad byte
    size_t room = frameSize + (frameSize % 2);
    // A frame of 15 bytes may bring 16, which is just what the buffer holds; a frame of 16 may
    // bring no more than 16. The test must come before the copy, which has no limit of its own.
    if (c->filled + inLength > room) {
        DKlog_Function(kCompressor, DKLOG_ERROR, "Internal error, buffer overrun on input pixel buffer.  Frame size: %lu",
                       static_cast<unsigned long>(frameSize));
        freeContext<RleCompressContext>(context);
        return DK_CANNOT_COMPLY;
    }
    if (inLength && inData) {
        std::memcpy(c->frame.data() + c->filled, inData, inLength);
        c->filled += inLength;
    }
    // Until the last call the caller gets a length of 0 and a null pointer: nothing is coded
    // before the whole frame is there.
    if (!last) return DK_NORMAL_COMPLETION;
    // a frame cut short is coded with the missing bytes as 0
    korvia::codec::Outcome done = korvia::codec::RleEncode(
        c->image.info(), std::span<const uint8_t>(c->frame.data(), frameSize), c->out);
    if (!done.ok()) {
        DKlog_Function(kCompressor, DKLOG_ERROR, "%s", done.message.c_str());
        freeContext<RleCompressContext>(context);
        return DK_CALLBACK_CANNOT_COMPLY;
    }
    if (outLength) *outLength = static_cast<unsigned int>(c->out.size());
    // The caller gets a pointer into the context, not a copy. It must be used before the next
    // frame starts or the context is released.
    if (outData) *outData = c->out.data();
    return DK_NORMAL_COMPLETION;
}

DK_STATUS decompress(int msgID, void** context, unsigned int inLength, void* inData, unsigned int* outLength,
                     void** outData, int first, int last, int release) {
    if (release) {
        if (!*context) return DK_CALLBACK_CANNOT_COMPLY;
        freeContext<RleDecompressContext>(context);
        return DK_NORMAL_COMPLETION;
    }
    if (first) {
        if (!*context) {
            *context = new (std::nothrow) RleDecompressContext();
            if (!*context) {
                DKlog_Function(kDecompressor, DKLOG_ERROR, "DKI_newBuffer failure for Context");
                return DK_CALLBACK_CANNOT_COMPLY;
            }
        }
        auto* c = static_cast<RleDecompressContext*>(*context);
        DK_STATUS status = describe(kDecompressor, msgID, &c->image);
        if (status != DK_NORMAL_COMPLETION) {
            freeContext<RleDecompressContext>(context);
            return status;
        }
        // Start is called for each frame, also on a reused context, and must come before any Feed.
        korvia::codec::Outcome started = c->decoder.Start(c->image.info());
        if (!started.ok()) {
            DKlog_Function(kDecompressor, DKLOG_ERROR, "DKI_newBuffer failed for storing decompressed frame of size: %lu",
                           static_cast<unsigned long>(c->image.frameSize));
            freeContext<RleDecompressContext>(context);
            return DK_CALLBACK_CANNOT_COMPLY;
        }
        c->handedBack = false;
    }
    auto* c = static_cast<RleDecompressContext*>(*context);
    // Without both output pointers there is nowhere to return a frame. On the last call this
    // passes as normal and the context stays for release; on an earlier call the context is
    // dropped and the call refused.
    if (!outLength || !outData) {
        if (last) return DK_NORMAL_COMPLETION;
        if (c) freeContext<RleDecompressContext>(context);
        return DK_CALLBACK_CANNOT_COMPLY;
    }
    *outLength = 0;
    *outData = nullptr;
    if (!c) return DK_CALLBACK_CANNOT_COMPLY;
    // The frame may have gone back before the input ended. What still arrives is ignored, with a
    // length of 0, so the same frame is not delivered twice.
    if (c->handedBack) return DK_NORMAL_COMPLETION;
    if (inLength && inData) c->decoder.Feed(std::span<const uint8_t>(static_cast<uint8_t*>(inData), inLength));
    // The frame goes back as soon as the decoder has it complete, even if this is not the last
    // call. On the last call it is taken in whatever state it is.
    if (!last && !c->decoder.Complete()) return DK_NORMAL_COMPLETION;
    c->frame = c->decoder.TakeFrame();
    // DICOM values have an even length, so a frame of 15 bytes goes back as 16.
    if (c->frame.size() % 2) c->frame.push_back(0);
    c->handedBack = true;
    *outLength = static_cast<unsigned int>(c->frame.size());
    *outData = c->frame.data();
    return DK_NORMAL_COMPLETION;
}

} // namespace
} // namespace dicora

extern "C" {

DK_STATUS DK_RLE_Compressor(int msgID, void** context, unsigned int inLength, void* inData, unsigned int* outLength,
                            void** outData, int first, int last, int release) {
    // The code behind this reads *context without testing the pointer itself, so a null one must
    // be stopped here.
    if (!context) return DK_NULL_POINTER_PARM;
    return dicora::DKI_Boundary(dicora::kCompressor, [&] {
        return dicora::compress(msgID, context, inLength, inData, outLength, outData, first, last, release);
    });
}

DK_STATUS DK_RLE_Decompressor(int msgID, void** context, unsigned int inLength, void* inData, unsigned int* outLength,
                              void** outData, int first, int last, int release) {
    if (!context) return DK_NULL_POINTER_PARM;
    return dicora::DKI_Boundary(dicora::kDecompressor, [&] {
        return dicora::decompress(msgID, context, inLength, inData, outLength, outData, first, last, release);
    });
}

} // extern "C"

/* The toolkit's own compression callbacks for the encapsulated transfer syntaxes. */
#ifndef DICORA_DK_CODECS_H
#define DICORA_DK_CODECS_H

#ifdef __cplusplus
extern "C" {
#endif

/* JPEG baseline, extended, lossless (first-order prediction) and JPEG 2000. */
DK_EXPORT DK_STATUS DK_Standard_Compressor(int msgID, void** context, unsigned int inLength, void* inData,
                                           unsigned int* outLength, void** outData, int first, int last,
                                           int release);
DK_EXPORT DK_STATUS DK_Standard_Decompressor(int msgID, void** context, unsigned int inLength, void* inData,
                                             unsigned int* outLength, void** outData, int first, int last,
                                             int release);
/* Ends the codec state of the calling thread. */
DK_EXPORT DK_STATUS DK_Thread_Release(void);

/* RLE. */
DK_EXPORT DK_STATUS DK_RLE_Compressor(int msgID, void** context, unsigned int inLength, void* inData,
                                      unsigned int* outLength, void** outData, int first, int last, int release);
DK_EXPORT DK_STATUS DK_RLE_Decompressor(int msgID, void** context, unsigned int inLength, void* inData,
                                        unsigned int* outLength, void** outData, int first, int last, int release);

#ifdef __cplusplus
}
#endif

#endif

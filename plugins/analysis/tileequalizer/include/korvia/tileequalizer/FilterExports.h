/* The exports every filter plug-in of the viewer's filter host carries; the host binds them by name.
   Calls come from one thread at a time; the plug-in keeps one filter object for the process. */
#ifndef KORVIA_TILEEQUALIZER_FILTEREXPORTS_H
#define KORVIA_TILEEQUALIZER_FILTEREXPORTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Root keys of the key store, with the values hosts know from the registry. */
typedef uintptr_t KV_HKEY;
#define KV_HKEY_CURRENT_USER ((KV_HKEY)0x80000001u)
#define KV_HKEY_LOCAL_MACHINE ((KV_HKEY)0x80000002u)

/* Dialog end codes. */
#define KV_IDOK 1
#define KV_IDCANCEL 2

const char* kvGetFilterName(void);
const char* kvGetFilterDescription(void);
int kvIsSupported(int32_t a, int32_t b, int32_t c);
/* 0 done (also when the image was left unchanged), -1 refused (the reason is shown to the user). */
int kvRunFilter(int32_t width, int32_t height, int32_t bitsAllocated, int32_t bitsStored,
                int32_t pixelRepresentation, int32_t planarConfiguration, const char* photometric,
                void* pixels);
/* `parent` is unused: the dialog belongs to the active top-level window. */
int kvSettingsDialog(void* parent);
int kvLoadSettingsFromRegistry(KV_HKEY root, const char* keyPath);
int kvSaveSettingsToRegistry(KV_HKEY root, const char* keyPath);
const char* kvGetErrorStr(void);

#ifdef __cplusplus
}
#endif

#endif

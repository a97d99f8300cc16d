/* A small filter for the tests: inverts 8- and 16-bit samples, and writes what it was handed
   where the test asks. TEST_FILTER_KIND 2 lacks kvRunFilter. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Keeps the symbol visible to dlsym even when the library is built with hidden visibility. */
#define EXPORT __attribute__((visibility("default")))

EXPORT const char* kvGetFilterName(void) { return TEST_FILTER_NAME; }
EXPORT const char* kvGetFilterDescription(void) { return "Invert (test)"; }
EXPORT int kvIsSupported(int32_t a, int32_t b, int32_t c) { return a + b + c >= 0; }
EXPORT int kvSettingsDialog(void* parent) { return parent != 0; }

/* Does nothing unless the variable is set. The file is opened and closed at each call, so a test
   can read the log while the filter is still loaded. */
static void Note(const char* what, const char* text) {
    const char* file = getenv("TEST_FILTER_LOG");
    if (!file) return;
    FILE* f = fopen(file, "a");
    if (!f) return;
    fprintf(f, "%s %s\n", what, text);
    fclose(f);
}

/* Reads no settings: it logs the key it was given and reports 1. */
EXPORT int kvLoadSettingsFromRegistry(uintptr_t root, const char* key) {
    (void)root;
    Note("load", key);
    return 1;
}
EXPORT int kvSaveSettingsToRegistry(uintptr_t root, const char* key) {
    (void)root;
    Note("save", key);
    return 1;
}

#if TEST_FILTER_KIND == 1
EXPORT int kvRunFilter(int32_t columns, int32_t rows, int32_t bitsAllocated, int32_t bitsStored, int32_t pixelRepresentation,
                       int32_t planarConfiguration, const char* photometric, void* pixels) {
    (void)pixelRepresentation;
    (void)planarConfiguration;
    Note("run", photometric);
    /* One sample per pixel for names starting with MONO, three for anything else. */
    const int32_t samples = columns * rows * (strncmp(photometric, "MONO", 4) == 0 ? 1 : 3);
    /* 8 stored bits give 255, 12 give 4095. The range test keeps the shift below 32, beyond which
       it is undefined; other values fall back to 255. */
    const uint32_t top = (bitsStored > 0 && bitsStored < 32) ? ((1u << bitsStored) - 1u) : 0xFFu;
    if (bitsAllocated == 8) {
        uint8_t* p = (uint8_t*)pixels;
        for (int32_t i = 0; i < samples; ++i) p[i] = (uint8_t)(top - p[i]);
    } else if (bitsAllocated == 16) {
        uint16_t* p = (uint16_t*)pixels;
        for (int32_t i = 0; i < samples; ++i) p[i] = (uint16_t)(top - p[i]);
    }
    /* Also returned for other sample sizes, whose pixels stay as they were. */
    return 0;
}
#endif

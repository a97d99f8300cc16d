/* An analysis program for the tests: when loaded it writes "loaded" to the file named by
   KORVIA_TEST_PROGRAM_MARK, makes its window, announces it to the viewer as a real program does
   and writes one line per answer the window receives ("answer 10"); the images of answer 10 add
   their count, series, instance numbers and second samples ("images 3 1.2.3 3,2,1 32,32,32").
   With KORVIA_TEST_PROGRAM_IMPORT naming a folder it then hands that folder's files over for
   import, to be removed after ("import 0" when the viewer took the request). Told that the
   document of its images closes (answer 200) it ends at once, as a well-behaved program does. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include "korvia/viewer/ProgramCalls.h"
#include "korvia/viewer/ProgramRecords.h"

static void Note(const char* text, unsigned long number, int withNumber) {
    const char* mark = getenv("KORVIA_TEST_PROGRAM_MARK");
    if (!mark || !*mark) return;
    FILE* f = fopen(mark, "a");
    if (!f) return;
    if (withNumber) fprintf(f, "%s %lu\n", text, number);
    else fprintf(f, "%s\n", text);
    fclose(f);
}

static const KorviaProgramCalls* viewerCalls = NULL;
static uintptr_t programWindow = 0;

static void NoteImages(const PLUGINSERIESINFO* info) {
    const char* mark = getenv("KORVIA_TEST_PROGRAM_MARK");
    FILE* f = mark && *mark ? fopen(mark, "a") : NULL;
    if (!f) return;
    fprintf(f, "images %d %s ", (int)info->imageCount, info->seriesInstanceUID ? info->seriesInstanceUID : "-");
    for (int i = 0; i < info->imageCount; ++i) fprintf(f, "%s%d", i ? "," : "", (int)info->slices[i].instanceNumber);
    fprintf(f, " ");
    for (int i = 0; i < info->imageCount; ++i) {
        const uint16_t* samples = (const uint16_t*)info->slices[i].pixels;
        fprintf(f, "%s%d", i ? "," : "", samples ? (int)samples[1] : -1);
    }
    fprintf(f, "\n");
    fclose(f);
}

static void Receive(void* context, uintptr_t code, uint32_t size, const void* data) {
    (void)context;
    Note("answer", (unsigned long)code, 1);
    if (code == 10 && data && size == sizeof(PLUGINSERIESINFO)) NoteImages((const PLUGINSERIESINFO*)data);
    if (code == 200 && viewerCalls && programWindow) Note("closed", (unsigned long)viewerCalls->sendToViewer(programWindow, 999, 0, NULL), 1);
}

__attribute__((constructor)) static void Loaded(void) {
    Note("loaded", 0, 0);
    typedef const KorviaProgramCalls* (*TableCall)(void);
    TableCall table = NULL;
    *(void**)(&table) = dlsym(RTLD_DEFAULT, "KorviaProgramCallTable");
    const KorviaProgramCalls* calls = table ? table() : NULL;
    if (!calls || calls->version < 1) return;
    uintptr_t window = calls->createWindow(&Receive, NULL);
    if (!window) return;
    viewerCalls = calls;
    programWindow = window;
    Note("sent", (unsigned long)calls->sendToViewer(window, 2, sizeof window, (const void*)window), 1);
    const char* folder = getenv("KORVIA_TEST_PROGRAM_IMPORT");
    if (folder && *folder) {
        const char* request[2] = {"1,1,0,1", folder};
        Note("import", (unsigned long)calls->sendToViewer(window, 108, sizeof request, request), 1);
    }
}

/* An analysis program for the tests: when loaded it writes "loaded" to the file named by
   KORVIA_TEST_PROGRAM_MARK, makes its window, announces it to the viewer as a real program does
   and writes one line per answer the window receives ("answer 10"); the images of answer 10 add
   their count, series, instance numbers and second samples ("images 3 1.2.3 3,2,1 32,32,32").
   With KORVIA_TEST_PROGRAM_IMPORT naming a folder it then hands that folder's files over for
   import, to be removed after ("import 0" when the viewer took the request). Told that the
   document of its images closes (answer 200) it ends at once, as a well-behaved program does.
   Once running with images it asks for its patient's series of that date and modality ("studies"
   with the answer's head and the first series' count and number) and for its own series again. */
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

static char askPatient[80], askDate[24], askModality[24], askStudy[80], askSeries[80];

static void Keep(char* to, size_t size, const char* text) {
    snprintf(to, size, "%s", text ? text : "");
}

static void NoteStudies(const char* const* texts, uint32_t size) {
    const char* mark = getenv("KORVIA_TEST_PROGRAM_MARK");
    FILE* f = mark && *mark ? fopen(mark, "a") : NULL;
    if (!f) return;
    int number = -1, count = -1;
    if (size >= 2 * sizeof(const char*) && texts[1]) sscanf(texts[1], "%d,%d", &count, &number);
    fprintf(f, "studies %s %d,%d\n", size >= sizeof(const char*) && texts[0] ? texts[0] : "-", count, number);
    fclose(f);
}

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
    if ((code == 10 || code == 109) && data && size == sizeof(PLUGINSERIESINFO)) {
        const PLUGINSERIESINFO* info = (const PLUGINSERIESINFO*)data;
        NoteImages(info);
        Keep(askPatient, sizeof askPatient, info->patientID);
        Keep(askDate, sizeof askDate, info->studyDate);
        Keep(askModality, sizeof askModality, info->modality);
        Keep(askStudy, sizeof askStudy, info->studyInstanceUID);
        Keep(askSeries, sizeof askSeries, info->seriesInstanceUID);
    }
    if (code == 107 && data) NoteStudies((const char* const*)data, size);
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
    if (askSeries[0]) {
        const char* studies[3] = {askPatient, askDate, askModality};
        calls->sendToViewer(window, 107, sizeof studies, studies);
        char study[80], series[80];
        Keep(study, sizeof study, askStudy);
        Keep(series, sizeof series, askSeries);
        const char* again[2] = {study, series};
        calls->sendToViewer(window, 109, sizeof again, again);
    }
    const char* folder = getenv("KORVIA_TEST_PROGRAM_IMPORT");
    if (folder && *folder) {
        const char* request[2] = {"1,1,0,1", folder};
        Note("import", (unsigned long)calls->sendToViewer(window, 108, sizeof request, request), 1);
    }
}

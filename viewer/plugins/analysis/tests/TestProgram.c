/* An analysis program for the tests: when loaded it writes the file named by
   KORVIA_TEST_PROGRAM_MARK, as a real program would open its window. */
#include <stdio.h>
#include <stdlib.h>

__attribute__((constructor)) static void Loaded(void) {
    const char* mark = getenv("KORVIA_TEST_PROGRAM_MARK");
    if (!mark || !*mark) return;
    FILE* f = fopen(mark, "a");
    if (!f) return;
    fputs("loaded\n", f);
    fclose(f);
}

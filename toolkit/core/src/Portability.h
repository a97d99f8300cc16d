// The small layer through which the toolkit reaches the C run-time.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>

namespace dicora {

struct DKT_File {
    FILE* handle;
};

char* DKT_strncpy(char* destination, const char* source, size_t size);
int DKT_sprintf(char* destination, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int DKT_stricmp(const char* a, const char* b);
int DKT_strnicmp(const char* a, const char* b, size_t count);
char* DKT_strtok(char* text, const char* delimiters, char** context);
int DKT_fileExists(const char* path);
void DKT_makepath(char* destination, const char* drive, const char* directory, const char* name,
                  const char* extension);
void DKT_splitpath(const char* path, char* drive, char* directory, char* name, char* extension);
void DKT_getLocalTime(struct tm* local, unsigned* hundredths);
int DKT_fopen(DKT_File* file, const char* path, const char* mode);
void DKT_fclose(DKT_File* file);
int DKT_feof(DKT_File* file);
long DKT_ftell(DKT_File* file);
int DKT_fseek(DKT_File* file, long offset, int origin);
size_t DKT_fread(void* buffer, size_t size, size_t count, DKT_File* file);
size_t DKT_fwrite(const void* buffer, size_t size, size_t count, DKT_File* file);

// errno values mapped onto the socket error numbers whose texts the toolkit keeps.
int DKT_socketErrorFromErrno(int number);

} // namespace dicora

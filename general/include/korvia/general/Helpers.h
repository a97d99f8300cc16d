/* libgeneral: dynamic loading, shell-style patterns, option parsing, text and number helpers.
 * Process-wide state (the loaded-library table, the getopt state) is not locked. */
#ifndef KORVIA_GENERAL_HELPERS_H
#define KORVIA_GENERAL_HELPERS_H

#include <stdint.h>
#include <unistd.h> /* getopt, optarg, optind, opterr, optopt: this library supplies them */

#include "korvia/general/Conventions.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { DYNLD_OK = 0, DYNLD_NO_LIBRARY = 2, DYNLD_NO_SYMBOL = 3, DYNLD_NO_TABLE = 4 };
/* Loads the library once per process (kept loaded) and finds the symbol. */
int DynLd(const char* library, const char* symbol, void** address, char* path, int pathSize);
const char* DynLdErr(void);
const char* DynLdExt(void);

int GlobCheck(const char* pattern, int* flags);
int GlobEval(const char* text, const char* pattern);

int isinteger(const char* text);
int isnatural(const char* text);
int isreal(const char* text);
int isboolean(const char* text, int* value);
int issize(const char* text, long* value);
int isident(const char* text);
int isdirectory(const char* path, int unused);
int isfile(const char* path, int unused);
int islocal(const char* host);
int isloadable(const char* file, char* directory);
int isabbrev(const char* word, const char* abbreviation, int minimum);
/* Tests for versions of another operating system: always 0 here. */
int iswin95(void);
int iswinNT(void);
int iswin2K(void);
int iswinXP(void);

char* signal_name(int signal, char* buffer, int length);
const char* signal_code_name(void);
int strcntrl(char* destination, const char* source);
int strhash(const char* text, const unsigned char* permutation);
char* strstrip(char* text, int leading, int trailing);
char* strtoknst(char* text, const char* delimiters, char** state);
int uprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

double fp_scinotation(double value, int* exponent);
int fp_equal(double a, double b, int digits);
int fp_close(double a, double b);
int fp_valid_d(double value);
uint32_t next_power_2(uint32_t n);

#ifdef __cplusplus
}
#endif

#endif

/* libgeneral: one parametric curve in 2 or 3 dimensions (uniform B-spline of degree 1 to 3, or
 * cardinal spline with a tension; open or closed), its arc length, transforms and packet form.
 * Statuses: 0 success, 1 bad handle, 2 bad argument / undefined curve / no points, 3 memory short.
 * Not thread-safe. */
#ifndef KORVIA_GENERAL_SPLINE_H
#define KORVIA_GENERAL_SPLINE_H

#include <stdint.h>

#include "korvia/general/Conventions.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { SPLINE_OK = 0, SPLINE_BAD_HANDLE = 1, SPLINE_BAD_ARG = 2, SPLINE_NO_MEMORY = 3 };

/* A point with a coordinate-space identifier: 32 bytes, the last 4 unused. */
typedef struct SplineCPoint {
    double x, y, z;
    int32_t space;
    int32_t unused;
} SplineCPoint;

typedef struct Spline1 Spline1;
typedef struct SplineLX SplineLX;

Spline1* Spline1Create(void);
int Spline1Destroy(Spline1* spline);
int Spline1Verify(Spline1* spline);
int Spline1Copy(Spline1* source, Spline1* destination);
int Spline1Encode(Spline1* spline, int closed, int mode, int degree, int dimension, double tension);
int Spline1Decode(Spline1* spline, int* closed, int* mode, int* degree, int* dimension, double* tension);
int Spline1FitCPoints(Spline1* spline, int count, const SplineCPoint* points);
int Spline1FitDPoints(Spline1* spline, int count, const double* points);
int Spline1FitCCtl(Spline1* spline, int count, const SplineCPoint* points);
int Spline1FitDCtl(Spline1* spline, int count, const double* points);
int Spline1CountPoints(Spline1* spline, int* count);
int Spline1SetSpace(Spline1* spline, int identifier);
int Spline1GetSpace(Spline1* spline, int* identifier);
int Spline1CPoint(Spline1* spline, int count, const float* parameters, SplineCPoint* out);
int Spline1DPoint(Spline1* spline, int count, const float* parameters, double* out);
int Spline1CTangent(Spline1* spline, int count, const float* parameters, SplineCPoint* out);
int Spline1DTangent(Spline1* spline, int count, const float* parameters, double* out);
int Spline1CCtl(Spline1* spline, int count, const int* indices, SplineCPoint* out);
int Spline1DCtl(Spline1* spline, int count, const int* indices, double* out);

int Spline1SetAcc(Spline1* spline, double tolerance, int samples);
int Spline1GetAcc(Spline1* spline, double* error, int* samples);
int Spline1CalcAcc(Spline1* spline, int rounds, double tolerance, double* error, int* samples);
int Spline1ArcLen(Spline1* spline, int count, const float* parameters, float* out);
int Spline1Index(Spline1* spline, int count, const float* lengths, float* out);
int Spline1CDecimate(Spline1* spline, int inCount, const SplineCPoint* in, int outCount, SplineCPoint* out);
int Spline1DDecimate(Spline1* spline, int inCount, const double* in, int outCount, double* out);

SplineLX* SplineCreateLX(void);
int SplineDeleteLX(SplineLX* transform);
int SplineEncodeLX(SplineLX* transform, int order, const double* matrix, const double* offset);
int SplineDecodeLX(SplineLX* transform, int* order, double* matrix, double* offset);
int Spline1LinXform(Spline1* spline, SplineLX* transform);

/* The packet's size in bytes: exactly what Spline1Pack writes. */
int Spline1PacketSize(Spline1* spline, uint32_t* size);
int Spline1Pack(Spline1* spline, uint32_t bufferSize, void* buffer);
int Spline1Unpack(const void* packet, Spline1* spline);

#ifdef __cplusplus
}
#endif

#endif

/*
 * Turns vectors from volume axes into patient axes and offers two helpers for 3x3 matrices applied
 * to row vectors.
 */
#include "korvia/volume/PatientFrame.h"

void CkvPatientFrame::VolumeToPatient(float v[3], bool point) const {
    const float x = v[0], y = v[1], z = v[2];
    for (int k = 0; k < 3; ++k) {
        double value = x * row[k] + y * column[k] + z * normal[k];
        // Directions skip this step, as they have neither scale nor position.
        if (point) value = value * voxelSize + centre[k];
        v[k] = static_cast<float>(value);
    }
}

void kvStackMatrix(const float t[3][3], float m[3][3]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[r][c] = t[r][c];
    // Same result as F * t * F with F = diag(1, 1, -1).
    m[0][2] = -m[0][2];
    m[1][2] = -m[1][2];
    m[2][0] = -m[2][0];
    m[2][1] = -m[2][1];
}

void kvRowTimes(const float in[3], const float m[3][3], float out[3]) {
    // The buffer lets in and out be the same array.
    float r[3];
    for (int c = 0; c < 3; ++c) r[c] = in[0] * m[0][c] + in[1] * m[1][c] + in[2] * m[2][c];
    for (int c = 0; c < 3; ++c) out[c] = r[c];
}

#include "korvia/volume/PatientFrame.h"

#include <gtest/gtest.h>

namespace {

void ExpectNear(const float got[3], float x, float y, float z) {
    EXPECT_NEAR(got[0], x, 1e-5);
    EXPECT_NEAR(got[1], y, 1e-5);
    EXPECT_NEAR(got[2], z, 1e-5);
}

}  // namespace

// A sagittal stack: volume x runs along patient y, volume y against patient z, the stack along x.
// Vectors turn only; points are scaled to millimetres and moved to the centre.
TEST(PatientFrame, TurnsVectorsAndPlacesPoints) {
    CkvPatientFrame frame;
    const float row[3] = {0, 1, 0}, column[3] = {0, 0, -1}, normal[3] = {1, 0, 0};
    for (int k = 0; k < 3; ++k) frame.row[k] = row[k], frame.column[k] = column[k], frame.normal[k] = normal[k];
    frame.voxelSize = 0.5;
    frame.centre[0] = 10, frame.centre[1] = -20, frame.centre[2] = 30;

    float v[3] = {2, 4, 6};
    frame.VolumeToPatient(v, false);
    ExpectNear(v, 6, 2, -4);

    float p[3] = {2, 4, 6};
    frame.VolumeToPatient(p, true);
    ExpectNear(p, 13, -19, 28);
}

// Exactly the four entries that couple the stack axis with the plane are negated.
TEST(PatientFrame, StackMatrixNegatesTheStackCoupling) {
    const float t[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    float m[3][3];
    kvStackMatrix(t, m);
    const float want[3][3] = {{1, 2, -3}, {4, 5, -6}, {-7, -8, 9}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(m[r][c], want[r][c]) << r << "," << c;

    // a row vector times the matrix, written over its own input
    float in[3] = {1, 0, 1};
    kvRowTimes(in, m, in);
    ExpectNear(in, -6, -6, 6);
}

// Where a volume built from a slice stack lies in patient space: the turn of volume vectors into
// patient vectors, and the matrix that takes a point of the projection frame into the stack's
// axes. Shared by the volume view's MPR plane and the MPR series made from it.
#pragma once

struct CkvPatientFrame {
    // The context's orientation vectors (row, column, normal), set when the volume was built.
    float row[3] = {1, 0, 0};
    float column[3] = {0, 1, 0};
    float normal[3] = {0, 0, 1};
    double voxelSize = 1.0;            // millimetres
    double centre[3] = {0, 0, 0};      // patient position of the volume's centre, millimetres

    // v becomes x·row + y·column + z·normal; a point is then scaled to millimetres and moved to
    // the centre.
    void VolumeToPatient(float v[3], bool point) const;
};

// The projection's 3x3 matrix with the entries (0,2), (1,2), (2,0) and (2,1) negated: the frame
// of the stack, whose normal runs the other way.
void kvStackMatrix(const float t[3][3], float m[3][3]);
// out = in * m (row vector times matrix, as the contexts map points).
void kvRowTimes(const float in[3], const float m[3][3], float out[3]);

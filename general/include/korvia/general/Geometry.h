/* libgeneral: 3-vectors (V3), 3x3 rotations (R3, row after row) and 4x4 transforms (T4, a uniformly
 * scaled rotation plus a translation in the fourth column). Angles in degrees; comparisons use an
 * absolute tolerance of 1e-5. Outputs must not overlap the inputs of products and inversions. */
#ifndef KORVIA_GENERAL_GEOMETRY_H
#define KORVIA_GENERAL_GEOMETRY_H

#ifdef __cplusplus
extern "C" {
#endif

/* The tolerance is absolute, so a short but real vector such as (0.000004, 0, 0) counts as zero
   whatever the scale of the data. */
int V3_equal_zero(const double* v);
double V3_len(const double* v);
double* V3_set_zero(double* v);
double* V3_scale(double* v, double factor);
double* V3_normalize(double* v);
/* Equality within a tolerance does not chain: x values 0, 0.000008 and 0.000016 match pairwise as
   neighbours, yet the ends differ. */
int V3_equal_V3(const double* a, const double* b);
double* V3_copy_V3(const double* source, double* destination);
const double* V3_add_V3(const double* a, const double* b, double* out);
const double* V3_subtract_V3(const double* a, const double* b, double* out);
double V3_dot_V3(const double* a, const double* b);
const double* V3_cross_V3(const double* a, const double* b, double* out);

int R3_equal_identity(const double* m);
double* R3_set_identity(double* m);
int R3_equal_R3(const double* a, const double* b);
int R3_is_valid_rotation(const double* m, double squaredLength);
double* R3_compose_axis(const double* axis, double angle, double* out);
double* R3_compose(double angleX, double angleY, double angleZ, double* out);
/* Near a quarter turn of the middle rotation different angle triples give the same matrix, so
   compare matrices, not angles, after a round trip. */
void R3_decompose(const double* m, double* angleX, double* angleY, double* angleZ);
/* Order matters, as rotations about different axes do not commute. */
double* R3_mult_R3(const double* a, const double* b, double* out);
double* R3_invert(const double* m, double* out);
double* R3_mult_V3(const double* m, const double* v, double* out);
double* R3_copy_R3(const double* source, double* destination);
/* The sum is generally no rotation: identity plus identity has rows of length 2. */
const double* R3_add_R3(const double* a, const double* b, double* out);
const double* R3_subtract_R3(const double* a, const double* b, double* out);

int T4_equal_identity(const double* t);
double* T4_set_identity(double* t);
int T4_equal_T4(const double* a, const double* b);
int T4_is_valid_transformation(const double* t);
/* Scale 2, no rotation and translation (1, 2, 3) take the point (1, 0, 0) to (3, 2, 3). */
double* T4_compose(const double* rotation, double scale, const double* translation, double* out);
void T4_decompose(const double* t, double* rotation, double* scale, double* translation);
/* Undoing scale 2 with translation (1, 2, 3) needs scale 0.5 and translation (-0.5, -1, -1.5); a
   scale of 0 has no inverse. */
double* T4_invert(const double* t, double* out);
const double* T4_mult_V3(const double* t, const double* point, double* out);
double* T4_mult_T4(const double* a, const double* b, double* out);
double* T4_copy_T4(const double* source, double* destination);
const double* T4_add_T4(const double* a, const double* b, double* out);
const double* T4_subtract_T4(const double* a, const double* b, double* out);

#ifdef __cplusplus
}
#endif

#endif

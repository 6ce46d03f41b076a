// Multiply-adds compiled with contraction allowed: object code in which the
// check must find fused multiply-adds, so that it is known to see them.
double multiply_add(double a, double b, double c) { return a * b + c; }

void multiply_add_rows(double *row, const double *a, const double *b, int n) {
  for (int i = 0; i < n; ++i) row[i] = row[i] * a[i] + b[i];
}

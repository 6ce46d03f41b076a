/* The host operations that the modules call, declared for builds without a
 * real host (tests, tools, fuzzers); the stand-in host implements them.
 * Module sources include "mex.h" and compile unchanged against a real host's
 * header, so only names that both hosts provide appear here. */
#ifndef HOST_MEX_H
#define HOST_MEX_H

#include <stdbool.h>
#include <stddef.h>

typedef struct mxArray_tag mxArray;

/* Unsigned, as in MATLAB's default interface; Octave's is signed 64-bit.
 * Sizes reach the modules only through dimension_as_int32 (host/mex_args.h). */
typedef size_t mwSize;
typedef size_t mwIndex;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

#ifdef __cplusplus
extern "C" {
#endif

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

/* Arrays */
mxArray *mxDuplicateArray(const mxArray *array);
mxArray *mxCreateDoubleMatrix(mwSize rows, mwSize cols, mxComplexity complexity);
double *mxGetPr(const mxArray *array);
const mwSize *mxGetDimensions(const mxArray *array);
mwSize mxGetNumberOfDimensions(const mxArray *array);
size_t mxGetNumberOfElements(const mxArray *array);
size_t mxGetM(const mxArray *array);
size_t mxGetN(const mxArray *array);
bool mxIsDouble(const mxArray *array);
bool mxIsComplex(const mxArray *array);
bool mxIsSparse(const mxArray *array);
bool mxIsChar(const mxArray *array);
/* Copies a char array's text, NUL-terminated, into buffer (length bytes);
 * returns 0, or 1 when the array is not char or its text does not fit. */
int mxGetString(const mxArray *array, char *buffer, mwSize length);
const char *mxGetClassName(const mxArray *array);

/* Environment */
int mexPrintf(const char *format, ...);
int mexEvalString(const char *command);
/* Raises a host error: never returns to the caller. */
void mexErrMsgIdAndTxt(const char *identifier, const char *format, ...);
/* Issues a host warning, which the user may have turned off (or into an
 * error); returns when the host lets the call go on. */
void mexWarnMsgIdAndTxt(const char *identifier, const char *format, ...);

#ifdef __cplusplus
}
#endif

#endif

// Exponential and logarithm built from +, -, *, / only. The C library picks its exp, log and pow at run time by the
// CPU's features, and the variants may differ in the last bit; these give the same bits on every x86-64 machine, so
// that a seed gives the same files everywhere. Accurate to about 1e-15 relative, far below one 16-bit step.
#pragma once

double SynthExp(double x);    // e^x, for |x| < 700
double SynthLog(double x);    // natural logarithm, x > 0
double SynthPow10(double x);  // 10^x
double SynthLog10(double x);

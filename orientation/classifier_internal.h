// The classifier's decision rule, for its tests.
#pragma once

// The class of the largest logit: each of classes 1 to 3 replaces the best so far only when its logit is greater
// (ordered comparison), so a tie keeps the lower class, a NaN logit never wins and a NaN in class 0 keeps class 0.
// Class 0, without reading the logits, when the forward pass failed (forward_result non-zero).
int orient_decide(int forward_result, const float* logits);

// Where an exception was thrown, for crash reports made after its stack has unwound. Every throw expression in a
// program that links base records the thrower's return addresses on its way into the C++ runtime (the link option
// beside this library sends the runtime's throw entry through the recorder); a catch looks its exception up here.
// Throws inside a runtime library that is linked as a shared library (natively: the C++ library's own
// std::out_of_range, std::bad_alloc...) and exceptions raised without a throw expression are not recorded.
#pragma once

#include <typeinfo>
#include <vector>

#include "base/stack_trace.h"

// The frames where a caught exception was thrown, innermost first (the function that threw, then its callers; at
// most 24): `object` is the thrown object's own address (dynamic_cast<const void*>(&caught)), `type` its dynamic
// type; any thread's throw of that object (one passed on by std::exception_ptr keeps its frames). Without an object
// (catch (...)), the newest throw of `type` on the calling thread. Empty when no such throw is recorded (not seen,
// or pushed out by 64 later throws of the process). Allocates.
std::vector<StackFrame> ThrowStack(const void* object, const std::type_info* type);

// Where an exception was thrown, for crash reports made after its stack has unwound. Every throw in a program that
// links base records the thrower's return addresses on its way into the C++ runtime, the runtime's own throws
// (std::out_of_range from std::string::at, std::bad_alloc...) included: natively the program's definitions take the
// place of the shared C++ library's throw, allocate and free entries, on Windows the link options beside this
// library send the static runtime's through the recorder. A record lasts as long as its exception object: it is
// forgotten when the object is freed and when an exception object is made at its address, so a lookup never finds
// another exception's throw. An exception raised without a throw expression (std::rethrow_exception of
// std::make_exception_ptr) has no record.
#pragma once

#include <typeinfo>
#include <vector>

#include "base/stack_trace.h"

// The frames where a caught exception was thrown, innermost first (the function that threw, then its callers; at
// most 24): `object` is the thrown object's own address (dynamic_cast<const void*>(&caught)), `type` its dynamic
// type; any thread's throw of that object (one passed on by std::exception_ptr keeps its frames). Without an object
// (catch (...)), the exception that the calling thread is handling (std::current_exception), `type` being its type
// (abi::__cxa_current_exception_type()); outside a handler nothing. Empty when that exception's throw is not
// recorded (raised without a throw, or pushed out by 64 later throws of the process): never another throw's frames.
// Allocates.
std::vector<StackFrame> ThrowStack(const void* object, const std::type_info* type);

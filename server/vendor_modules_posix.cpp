// Without Windows the vendor's library never exists; memory is read through process_vm_readv, which reports an
// unreadable range as an error instead of faulting.
#include <sys/uio.h>
#include <unistd.h>

#include "server/vendor_modules.h"

namespace {

class PosixVendorModules final : public IVendorModules {
 public:
  void* FindLoaded(const std::string&) override { return nullptr; }
  void* FindExport(void*, const std::string&) override { return nullptr; }
  bool ReadMemory(uintptr_t address, size_t length, uint8_t* out) override {
    iovec local{out, length};
    iovec remote{reinterpret_cast<void*>(address), length};
    const ssize_t read = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    return read >= 0 && static_cast<size_t>(read) == length;
  }
};

}  // namespace

IVendorModules& SystemVendorModules() {
  static PosixVendorModules modules;
  return modules;
}

#pragma once
// A process-creation attribute list that lets a child inherit only the handles named, however
// many inheritable handles this process holds (its own standard pipes above all).

#include <utility>
#include <vector>

#include "os/win32/win32.h"

namespace os::win32 {

class InheritOnly {
 public:
  explicit InheritOnly(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    initialized_ = ::InitializeProcThreadAttributeList(attributes(), 1, 0, &size);
    ok_ = initialized_ && ::UpdateProcThreadAttribute(
                              attributes(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                              handles_.size() * sizeof(HANDLE), nullptr, nullptr);
  }
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;
  ~InheritOnly() {
    if (initialized_) ::DeleteProcThreadAttributeList(attributes());
  }

  bool ok() const { return ok_; }
  LPPROC_THREAD_ATTRIBUTE_LIST attributes() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  bool initialized_ = false;
  bool ok_ = false;
};

}  // namespace os::win32

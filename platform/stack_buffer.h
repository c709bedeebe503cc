// Room for `n` values on the stack when they fit in N, on the heap otherwise: for the sets a
// waiting door builds many times a second (descriptors to wait on), which hold a handful.
#pragma once

#include <cstddef>
#include <vector>

namespace pc {

template <class T, std::size_t N> class StackBuffer {
  public:
    explicit StackBuffer(std::size_t n) {
        if (n > N) {
            more_.resize(n);
            data_ = more_.data();
        }
    }
    StackBuffer(const StackBuffer&) = delete;
    StackBuffer& operator=(const StackBuffer&) = delete;
    T* data() { return data_; }
    T& operator[](std::size_t i) { return data_[i]; }

  private:
    T on_stack_[N];
    std::vector<T> more_;
    T* data_ = on_stack_;
};

} // namespace pc

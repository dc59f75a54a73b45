// Re-entrancy guards: the objects of one kind that are being worked on in this thread's
// call chain, so that work reaching the same object again can be told apart.
#pragma once

// While alive, `object` counts as in progress; scopes nest and end in reverse order.
template <typename T>
class TInProgress {
public:
  explicit TInProgress(const T& object)
      : object_(object), outer_(innermost_), depth_(outer_ != nullptr ? outer_->depth_ + 1 : 1)
  {
    innermost_ = this;
  }
  ~TInProgress() { innermost_ = outer_; }
  TInProgress(const TInProgress&) = delete;
  TInProgress& operator=(const TInProgress&) = delete;

  static bool Contains(const T& object)
  {
    for (const TInProgress* p = innermost_; p != nullptr; p = p->outer_)
      if (&p->object_ == &object)
        return true;
    return false;
  }
  // The number of scopes of this kind around the innermost one, itself included.
  static int Depth() { return innermost_ != nullptr ? innermost_->depth_ : 0; }

private:
  // A plain pointer, so the thread-local needs no destructor.
  static inline thread_local const TInProgress* innermost_ = nullptr;
  const T& object_;
  const TInProgress* outer_;
  int depth_;
};

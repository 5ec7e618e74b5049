// Words one thread writes while another reads them (a parameter thread and
// the audio thread): each access is one relaxed atomic load or store through
// std::atomic_ref, so the words themselves stay plain members.
#pragma once

#include <atomic>
#include <type_traits>

namespace morvane {

template <class T>
T loadRelaxed(const T& word) {
    return std::atomic_ref<T>(const_cast<T&>(word)).load(std::memory_order_relaxed);
}

template <class T>
void storeRelaxed(T& word, std::type_identity_t<T> value) {
    std::atomic_ref<T>(word).store(value, std::memory_order_relaxed);
}

}  // namespace morvane

/*
 * Keeps shared kiosk pointers in insertion order; a pointer handed out keeps its kiosk alive after
 * the lock is released.
 */
#include "kiosk/kiosk_list.h"

void TKioskList::Add(std::shared_ptr<TKiosk> Kiosk) {
    std::lock_guard Lock(Mutex);
    List.push_back(std::move(Kiosk));
}

int TKioskList::Count() const {
    std::lock_guard Lock(Mutex);
    return static_cast<int>(List.size());
}

std::shared_ptr<TKiosk> TKioskList::At(int Index) const {
    std::lock_guard Lock(Mutex);
    // An earlier Count may be stale, so the range is checked here.
    if (Index < 0 || Index >= static_cast<int>(List.size()))
        return nullptr;
    return List[static_cast<size_t>(Index)];
}

std::vector<std::shared_ptr<TKiosk>> TKioskList::Items() const {
    std::lock_guard Lock(Mutex);
    return List;
}

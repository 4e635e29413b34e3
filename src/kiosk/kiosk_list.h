#pragma once

#include <memory>
#include <mutex>
#include <vector>

class TKiosk;

// The window's kiosk list. The polling thread appends to it while the UI thread may read it for
// the layout; every access takes the list's lock, so an append never interleaves with a read.
class TKioskList {
public:
    void Add(std::shared_ptr<TKiosk> Kiosk);
    int Count() const;
    // The kiosk at Index, or null when Index is out of range.
    std::shared_ptr<TKiosk> At(int Index) const;
    // A copy of the list as it is now.
    std::vector<std::shared_ptr<TKiosk>> Items() const;

private:
    mutable std::mutex Mutex;
    std::vector<std::shared_ptr<TKiosk>> List;
};

#include "tresolin/Component.h"

#include <algorithm>

namespace tresolin {

TComponent::TComponent(TComponent* owner) : owner_(owner) {
    if (owner_) owner_->owned_.push_back(this);
}

TComponent::~TComponent() {
    // Owned components go first, newest first; each one unregisters itself on the way.
    while (!owned_.empty()) delete owned_.back();
    if (owner_) owner_->Release(this);
}

void TComponent::Release(TComponent* owned) {
    owned_.erase(std::remove(owned_.begin(), owned_.end(), owned), owned_.end());
}

}  // namespace tresolin

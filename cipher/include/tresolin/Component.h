#pragma once
// A minimal component base: an owner that destroys what it owns, a name whose changes the
// derived class sees, and a free integer tag.

#include <string>
#include <vector>

namespace tresolin {

class TComponent {
public:
    explicit TComponent(TComponent* owner);
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    const std::vector<TComponent*>& Components() const { return owned_; }

    const std::string& Name() const { return name_; }
    virtual void SetName(const std::string& name) { name_ = name; }

    int Tag() const { return tag_; }
    void SetTag(int tag) { tag_ = tag; }

    // Runs after stored settings were applied; nothing to do in the base.
    virtual void Loaded() {}

private:
    void Release(TComponent* owned);

    TComponent* owner_;
    std::vector<TComponent*> owned_;
    std::string name_;
    int tag_ = 0;
};

}  // namespace tresolin

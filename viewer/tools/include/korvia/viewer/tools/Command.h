// Listener lists of the graphics: reference-counted commands and a list that fires them in the
// order added, where a listener added while firing runs in the same pass and one removed does
// not. User-interface thread only.
#pragma once

#include <memory>
#include <stdexcept>
#include <vector>

namespace korvia::viewer::tools::KVUtil {

class null_pointer_error : public std::runtime_error {
public:
    null_pointer_error() : std::runtime_error("null pointer") {}
};

template <typename Arg>
class ICommand1 {
public:
    virtual ~ICommand1() = default;
    virtual void Execute(Arg argument) = 0;
};

// A member function bound to its object.
template <typename Arg, typename Object>
class CCommand1 : public ICommand1<Arg> {
public:
    CCommand1(Object* object, void (Object::*method)(Arg)) : object_(object), method_(method) {}
    void Execute(Arg argument) override { (object_->*method_)(argument); }

private:
    Object* object_;
    void (Object::*method_)(Arg);
};

// Shared ownership of a command; a reference made with owns = false never deletes it.
template <typename Arg>
class CommandRef {
public:
    CommandRef() = default;
    explicit CommandRef(ICommand1<Arg>* command, bool owns = true)
        : command_(command), holder_(owns ? std::shared_ptr<ICommand1<Arg>>(command)
                                          : std::shared_ptr<ICommand1<Arg>>(command, [](ICommand1<Arg>*) {})) {}
    ICommand1<Arg>* get() const { return command_; }
    long use_count() const { return holder_.use_count(); }

private:
    ICommand1<Arg>* command_ = nullptr;
    std::shared_ptr<ICommand1<Arg>> holder_;
};

template <typename Arg>
class CCommandList {
public:
    void Add(const CommandRef<Arg>& command) {
        list_.push_back(command);
        if (firing_) snapshot_.push_back(command);
    }
    void Remove(const ICommand1<Arg>* command) {
        std::erase_if(list_, [&](const CommandRef<Arg>& r) { return r.get() == command; });
        if (firing_) std::erase_if(snapshot_, [&](const CommandRef<Arg>& r) { return r.get() == command; });
    }
    void Fire(Arg argument) {
        if (firing_) return;
        struct Clear {
            bool& flag;
            ~Clear() { flag = false; }
        } clear{firing_};
        firing_ = true;
        snapshot_ = list_;
        while (!snapshot_.empty()) {
            CommandRef<Arg> next = snapshot_.front();
            snapshot_.erase(snapshot_.begin());
            if (!next.get()) throw null_pointer_error();
            next.get()->Execute(argument);
        }
    }
    std::size_t size() const { return list_.size(); }

private:
    bool firing_ = false;
    std::vector<CommandRef<Arg>> list_, snapshot_;
};

}  // namespace korvia::viewer::tools::KVUtil

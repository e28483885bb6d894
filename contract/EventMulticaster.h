#pragma once

// Handlers that compare equal by (object, method) and the multicast notifier
// that calls a list of them. The data model raises its change notices
// through typed notifiers built on these (MulticastNotifier.h); the engine
// raises its own (all packets sent) through the plain one.

#include "ClassName.h"
#include "Component.h"

#include <QString>
#include <QtGlobal>

#include <cstring>
#include <type_traits>
#include <typeinfo>
#include <vector>

// A handler: a function together with the object it is called on.
//
// Two handlers are equal when they name the same function (compared by the
// bytes and type of the member-function pointer) on the same object. A
// handler without an object wraps a free function (or a static member).
// The call types are erased here; TEvent<Args...> below builds handlers and
// TMulticastNotifier<Args...> calls them with the matching arguments.
class TMethodRef
{
public:
    TMethodRef() = default;

    // True for a handler without a function (a null method or function).
    bool IsEmpty() const noexcept { return FInvoker == nullptr; }
    // The object the handler is called on, as a component; null when the
    // object is not a component or there is no object.
    TComponent *Component() const noexcept { return FComponent; }
    // True when the handler has an object (component or not).
    bool HasTarget() const noexcept { return FIdentity != nullptr; }
    // Class name of the object ("" without one).
    QString TargetClassName() const;
    // The argument list the handler takes, as typeid(void(Args...)).
    const std::type_info *Signature() const noexcept { return FSignature; }

    friend bool operator==(const TMethodRef &a, const TMethodRef &b) noexcept;

    // Calls the handler. Args must be exactly the argument types it was made
    // for (the notifiers guarantee this through Signature()).
    template <typename... Args>
    void Invoke(Args... args) const
    {
        using TInvokerFn = void (*)(void *, const unsigned char *, Args...);
        reinterpret_cast<TInvokerFn>(FInvoker)(FTarget, FCode, args...);
    }

protected:
    using TErasedFn = void (*)();
    using TClassNameFn = QString (*)(const void *identity);

    void *FTarget = nullptr;           // `this` of the call
    const void *FIdentity = nullptr;   // the object, for comparison
    TComponent *FComponent = nullptr;  // the object if it is a component
    TClassNameFn FClassName = nullptr; // class name of a non-component object
    const std::type_info *FFunctionType = nullptr;
    const std::type_info *FSignature = nullptr;
    TErasedFn FInvoker = nullptr;
    alignas(void *) unsigned char FCode[2 * sizeof(void *)] = {};
};

// A typed handler for the argument list Args. Build one from an object and a
// method of its class, or from a free function:
//   TNewHostEvent h(this, &TMyGrid::HostAdded);
//   TNotifyEvent f(&SomeFunction);
template <typename... Args>
class TEvent : public TMethodRef
{
public:
    TEvent() = default;
    TEvent(std::nullptr_t) {}

    template <class Obj, class C>
    TEvent(Obj *target, void (C::*method)(Args...))
    {
        static_assert(std::is_base_of_v<C, Obj>, "the method must belong to the target's class");
        using TMethod = void (C::*)(Args...);
        static_assert(sizeof(TMethod) <= sizeof(FCode));
        if (!target || !method)
            return; // a method without an object cannot be called: empty
        C *self = target;
        FTarget = self;
        std::memcpy(FCode, &method, sizeof(TMethod));
        FFunctionType = &typeid(TMethod);
        FSignature = &typeid(void(Args...));
        FInvoker = reinterpret_cast<TErasedFn>(&CallMethod<C>);
        SetTarget(target);
    }

    TEvent(void (*function)(Args...))
    {
        using TFunction = void (*)(Args...);
        if (!function)
            return;
        std::memcpy(FCode, &function, sizeof(TFunction));
        FFunctionType = &typeid(TFunction);
        FSignature = &typeid(void(Args...));
        FInvoker = reinterpret_cast<TErasedFn>(&CallFunction);
    }

    void operator()(Args... args) const { Invoke<Args...>(args...); }

private:
    template <class C>
    static void CallMethod(void *target, const unsigned char *code, Args... args)
    {
        void (C::*method)(Args...);
        std::memcpy(&method, code, sizeof(method));
        (static_cast<C *>(target)->*method)(args...);
    }

    static void CallFunction(void *, const unsigned char *code, Args... args)
    {
        void (*function)(Args...);
        std::memcpy(&function, code, sizeof(function));
        function(args...);
    }

    template <class Obj>
    void SetTarget(Obj *target)
    {
        if constexpr (std::is_base_of_v<TComponent, Obj>) {
            FComponent = static_cast<TComponent *>(target);
            FIdentity = FComponent;
        } else if constexpr (std::is_base_of_v<TObject, Obj>) {
            TObject *object = static_cast<TObject *>(target);
            FComponent = dynamic_cast<TComponent *>(object);
            FIdentity = FComponent ? static_cast<const void *>(FComponent) : object;
            FClassName = [](const void *identity) { return static_cast<const TObject *>(identity)->ClassName(); };
        } else {
            if constexpr (std::is_polymorphic_v<Obj>)
                FComponent = dynamic_cast<TComponent *>(target);
            FIdentity = FComponent ? static_cast<const void *>(FComponent) : target;
            FClassName = [](const void *identity) {
                if constexpr (std::is_polymorphic_v<Obj>)
                    return DemangledClassName(typeid(*static_cast<const Obj *>(identity)));
                else
                    return DemangledClassName(typeid(Obj));
            };
        }
    }
};

using TNotifyEvent = TEvent<TObject *>;

// A list of handlers that are all called when the owner raises the notifier.
//
// - Add registers a handler at the end unless an equal one is registered or
//   it is empty. A target that is a component is watched: when it is
//   destroyed its handlers leave by themselves. A target that is an object
//   but not a component stays registered, unwatched, and Add then raises
//   Exception "Handler isn't part of a proper object: <class name>".
// - Delete removes the first equal handler; unknown handlers are ignored.
// - Notify calls the handlers from the most recently added to the first. An
//   error from a handler stops the notification and reaches the caller.
//
// This class takes (Sender) handlers; the typed notifiers derive from
// TMulticastNotifier<Args...>. Usage:
//   notifier.Add(this, &TMyView::Changed);     // void Changed(TObject *Sender)
//   notifier.Delete(this, &TMyView::Changed);
//   notifier.Notify(sender);
// Single-threaded (UI thread). A handler that adds or deletes handlers of the
// same notifier during a notification is safe, but which handlers run in that
// notification is then unspecified.
class TEventMulticaster : public TComponent
{
public:
    TEventMulticaster();
    ~TEventMulticaster() override;

    void Add(const TNotifyEvent &handler) { AddHandler(handler); }
    template <class Obj, class C>
    void Add(Obj *target, void (C::*method)(TObject *))
    {
        AddHandler(TNotifyEvent(target, method));
    }
    void Add(void (*function)(TObject *)) { AddHandler(TNotifyEvent(function)); }

    void Delete(const TNotifyEvent &handler) { DeleteHandler(handler); }
    template <class Obj, class C>
    void Delete(Obj *target, void (C::*method)(TObject *))
    {
        DeleteHandler(TNotifyEvent(target, method));
    }
    void Delete(void (*function)(TObject *)) { DeleteHandler(TNotifyEvent(function)); }

    void Notify(TObject *Sender);

    // Number of registered handlers.
    qint32 Count() const noexcept { return FCount; }
    // Length of the handler array (grows in steps of FIncSize, never shrinks).
    qint32 Capacity() const noexcept { return static_cast<qint32>(FEvents.size()); }
    // Registered handler by position (0 = first added); for diagnostics.
    const TMethodRef &Handler(qint32 index) const;
    // Whether a handler equal to `handler` is registered.
    bool Contains(const TMethodRef &handler) const noexcept { return IndexOf(handler) >= 0; }

protected:
    // The argument list handlers of this notifier take, as typeid(void(Args...)).
    virtual const std::type_info &HandlerSignature() const noexcept;

    void AddHandler(const TMethodRef &handler);
    void DeleteHandler(const TMethodRef &handler);
    qint32 IndexOf(const TMethodRef &handler) const noexcept;

    // Calls `call(handler)` for each handler from the last to the first;
    // stops when it returns false. Bounds are rechecked after every call.
    template <class TCall>
    void CallHandlers(TCall &&call)
    {
        for (qint32 i = FCount - 1; i >= 0; --i) {
            if (i >= FCount) {
                i = FCount - 1;
                if (i < 0)
                    break;
            }
            const TMethodRef handler = FEvents[static_cast<size_t>(i)];
            if (!call(handler))
                break;
        }
    }

    void Notification(TComponent *component, TOperation operation) override;

    std::vector<TMethodRef> FEvents; // length = capacity
    qint32 FCount = 0;
    qint32 FIncSize = 4;

private:
    void RemoveAt(qint32 index);
    void UnwatchIfUnused(TComponent *component);
};

// A notifier whose handlers take Args. Adds typed Add, Delete and Notify.
template <typename... Args>
class TMulticastNotifier : public TEventMulticaster
{
public:
    using TEventType = TEvent<Args...>;

    void Add(const TEventType &handler) { AddHandler(handler); }
    template <class Obj, class C>
    void Add(Obj *target, void (C::*method)(Args...))
    {
        AddHandler(TEventType(target, method));
    }
    void Add(void (*function)(Args...)) { AddHandler(TEventType(function)); }

    void Delete(const TEventType &handler) { DeleteHandler(handler); }
    template <class Obj, class C>
    void Delete(Obj *target, void (C::*method)(Args...))
    {
        DeleteHandler(TEventType(target, method));
    }
    void Delete(void (*function)(Args...)) { DeleteHandler(TEventType(function)); }

    void Notify(Args... args)
    {
        CallHandlers([&](const TMethodRef &handler) {
            handler.Invoke<Args...>(args...);
            return true;
        });
    }

protected:
    const std::type_info &HandlerSignature() const noexcept override { return typeid(void(Args...)); }
};

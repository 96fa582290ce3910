// The listeners of a service that calls its clients back, and the delivery
// of their events: ZrSfwDelivery<Interface, Event>, header only. It is the
// CORBA edge of ZrSfwDeliveryCore (zrsfwdeliverycore.h), which tells how
// events are queued, sent, bounded and dropped.
//
// No request thread of the service ever calls a listener: post only queues
// the event, and the delivery's threads send it. So a listener that is
// slow, stuck or gone costs a client's request nothing.
//
// When the call is a twoway operation (as the sample's notify), a
// listener's next event goes out only once it answered the last, so it
// hears its events in the order they were posted; and a listener that
// takes its calls and never answers fails with TIMEOUT after the call
// timeout and is dropped. A oneway operation gives neither: the listener's
// ORB may run two oneways at once on two threads, and a oneway to a hung
// listener only fills the connection's buffer.
//
// A service names its listener interface, the event it queues and the call
// that hands one event to one listener:
//
//   ZrSfwDelivery<Sensor::Listener, Crossing> m_delivery{
//       "crossed",                                   // operation, for the trace
//       [](Sensor::Listener_ptr l, const Crossing& c) { l->crossed(c.value); },
//       [](const std::string& why) { ... trace "listener dropped: " + why ... }};
#ifndef ZRSFW_ZRSFWDELIVERY_H
#define ZRSFW_ZRSFWDELIVERY_H

#include <zrsfw/zrsfwdeliverycore.h>
#include <zrsfw/zrsfwdeliveryregistry.h>

#include <omniORB4/CORBA.h>

#include <functional>
#include <string>
#include <utility>

template <class Interface, class Event>
class ZrSfwDelivery {
public:
    typedef typename Interface::_ptr_type ListenerPtr;
    typedef typename Interface::_var_type ListenerVar;
    // Hands `event` to `listener`, on a delivery thread; a CORBA::Exception
    // it lets out drops the listener. Anything else must not leave it.
    typedef std::function<void(ListenerPtr listener, const Event& event)> Call;
    // ZrSfwDeliveryCore::Dropped; `why` as "delivery failed with TRANSIENT
    // on <operation>, 3 events lost".
    typedef std::function<void(const std::string& why)> Dropped;

    // Starts the delivery threads; `operation` names `call` in the cause of
    // a drop. Throws std::system_error when the threads cannot be started.
    ZrSfwDelivery(std::string operation, Call call, Dropped dropped,
                  const ZrSfwDeliveryLimits& limits = ZrSfwDeliveryLimits())
        : m_core(
              [operation = std::move(operation), call = std::move(call)](const ListenerVar& listener,
                                                                        const Event& event) -> std::string {
                  try {
                      call(listener.in(), event);
                      return std::string();
                  } catch (const CORBA::Exception& ex) {
                      return std::string(ex._name()) + " on " + operation;
                  }
              },
              // _is_equivalent compares references locally, without a call.
              [](const ListenerVar& a, const ListenerVar& b) { return a->_is_equivalent(b.in()); },
              std::move(dropped), limits)
    {
    }
    ZrSfwDelivery(const ZrSfwDelivery&) = delete;
    ZrSfwDelivery& operator=(const ZrSfwDelivery&) = delete;

    // Adds `listener` (not nil) unless an equivalent one is subscribed
    // already; the delivery keeps a reference of its own. Returns the epoch.
    // Throws CORBA::IMP_LIMIT when the delivery's listener bound is reached.
    CORBA::ULongLong add(ListenerPtr listener)
    {
        ListenerVar ref = Interface::_duplicate(listener);
        // Bounds connecting and sending to this listener, whatever call
        // timeout the process has: a listener that accepts no connection, or
        // accepts and never answers, fails with TIMEOUT instead of holding
        // a delivery thread for good.
        omniORB::setClientCallTimeout(ref.in(), m_core.limits().callTimeoutMs);
        const std::optional<std::uint64_t> epoch = m_core.add(ref);
        if (!epoch)
            throw CORBA::IMP_LIMIT(0, CORBA::COMPLETED_NO);
        return *epoch;
    }

    // Removes the listener equivalent to `listener`, if there is one, with
    // the events still queued for it.
    void remove(ListenerPtr listener) { m_core.remove(Interface::_duplicate(listener)); }

    // Queues an event made of `args` for every listener and returns at
    // once; makes nothing when nobody listens (ZrSfwDeliveryCore::post).
    template <class... Args>
    void post(Args&&... args)
    {
        m_core.post(std::forward<Args>(args)...);
    }

    // The subscription epoch: random at the start, one more at every drop.
    CORBA::ULongLong epoch() const { return m_core.epoch(); }

    // Listeners and drops, for an operator, without waiting for delivery.
    ZrSfwDeliveryFigures figures() const { return m_core.figures(); }

    // ZrSfwDeliveryCore::stop: what is queued goes out for at most
    // `drainMs`, then each thread ends after the call it is in (at most the
    // call timeout). Also on destruction, with no drain.
    void stop(unsigned int drainMs) { m_core.stop(drainMs); }

private:
    ZrSfwDeliveryCore<ListenerVar, Event> m_core;
    // The host reads the figures through it (zrsfwdeliveryregistry.h); made
    // after the core and gone before it.
    ZrSfwDeliveryEntry m_entry{[this] { return m_core.figures(); }};
};

#endif

// The deliveries of a process by the service they belong to, so that the
// service host can tell each service's listeners and dropped events
// (zrsfwctl status, /metrics) without the servant's help.
//
// A ZrSfwDelivery enters itself while it lives; it belongs to the service
// whose start runs on the thread that makes it (the host names it with
// zrSfwSetDeliveryOwner around each start; the sample's servant, and so its
// delivery, is made in getInstOfService during start).
#ifndef ZRSFW_ZRSFWDELIVERYREGISTRY_H
#define ZRSFW_ZRSFWDELIVERYREGISTRY_H

#include <zrsfw/zrsfwdeliverycore.h>
#include <zrsfw/zrsfwexport.h>

#include <functional>
#include <string>

ZRSFW_EXPORTS_BEGIN

// One delivery's entry, from construction to destruction. `read` gives the
// delivery's figures now, on any thread, without throwing; it is not called
// any more once the destructor has returned. Not copyable.
class ZRSFW_EXPORT ZrSfwDeliveryEntry {
public:
    explicit ZrSfwDeliveryEntry(std::function<ZrSfwDeliveryFigures()> read);
    ~ZrSfwDeliveryEntry();
    ZrSfwDeliveryEntry(const ZrSfwDeliveryEntry&) = delete;
    ZrSfwDeliveryEntry& operator=(const ZrSfwDeliveryEntry&) = delete;

private:
    unsigned long long m_id;
};

// Deliveries made on the calling thread from now on belong to `owner` (a
// service's object name); empty: to none.
void zrSfwSetDeliveryOwner(const std::string& owner);

// The figures of the deliveries of `owner`, added up; false when it has
// none.
bool zrSfwDeliveryFiguresOf(const std::string& owner, ZrSfwDeliveryFigures& sum);

ZRSFW_EXPORTS_END

#endif

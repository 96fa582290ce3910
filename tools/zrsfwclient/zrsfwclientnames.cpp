// The client shell's "names" command: lists a naming context and asks every
// bound object whether it exists.
#include "zrsfwclientnames.h"

#include <zrsfw/zrsfwobjectstate.h>
#include <zrsfw/zrsfworbmanager.h>

#include <omniORB4/Naming.hh>

#include <algorithm>

namespace {

// Bindings fetched per call of the naming service.
const CORBA::ULong kBatch = 256;

// The stringified form of one name component: id[.kind], with '/', '.' and
// '\' escaped by a backslash, as the naming service writes names.
QString componentText(const CosNaming::NameComponent& c)
{
    const auto escaped = [](const char* text) {
        QString out;
        for (const QChar ch : QString::fromUtf8(text ? text : "")) {
            if (ch == QLatin1Char('/') || ch == QLatin1Char('.') || ch == QLatin1Char('\\'))
                out += QLatin1Char('\\');
            out += ch;
        }
        return out;
    };
    QString text = escaped(c.id.in());
    const QString kind = escaped(c.kind.in());
    if (!kind.isEmpty() || text.isEmpty())
        text += QLatin1Char('.') + kind;
    return text;
}

QString nameText(const CosNaming::Name& name)
{
    QStringList parts;
    for (CORBA::ULong i = 0; i < name.length(); ++i)
        parts << componentText(name[i]);
    return parts.join(QLatin1Char('/'));
}

// The context to list: the root, or `context` resolved from it. Throws
// what the naming service throws.
CosNaming::NamingContext_ptr contextFor(CORBA::ORB_ptr orb, const QString& context)
{
    CORBA::Object_var rootObj = orb->resolve_initial_references("NameService");
    CosNaming::NamingContextExt_var root = CosNaming::NamingContextExt::_narrow(rootObj);
    if (CORBA::is_nil(root))
        throw CORBA::OBJECT_NOT_EXIST();
    if (context.isEmpty())
        return CosNaming::NamingContext::_duplicate(root);
    CosNaming::Name_var name = root->to_name(context.toUtf8().constData());
    CORBA::Object_var obj = root->resolve(name);
    return CosNaming::NamingContext::_narrow(obj);  // nil: bound, but no context
}

// Unbinds `bound` from `ctx`: true when it is gone now. Why not, in `why`.
bool unbind(CosNaming::NamingContext_ptr ctx, const CosNaming::Name& bound, QString& why)
{
    try {
        ctx->unbind(bound);
        return true;
    } catch (const CosNaming::NamingContext::NotFound&) {
        why = QStringLiteral("unbound meanwhile");
    } catch (const CORBA::Exception& e) {
        why = QLatin1String(e._name());
    }
    return false;
}

// The lines of every binding of `ctx`, in the order the naming service
// lists them; with `prune`, instead, one line for each binding of a dead
// object it unbound.
QStringList bindingLines(CosNaming::NamingContext_ptr ctx, int timeoutMs, bool prune)
{
    QStringList lines;
    CosNaming::BindingList_var list;
    CosNaming::BindingIterator_var rest;
    ctx->list(kBatch, list.out(), rest.out());
    for (;;) {
        for (CORBA::ULong i = 0; i < list->length(); ++i) {
            const CosNaming::Name& bound = list[i].binding_name;
            QString endpoint = QStringLiteral("-");
            const char* state = "unreachable";
            bool deadObject = false;  // asked, and dead: a binding to prune
            try {
                CORBA::Object_var obj = ctx->resolve(bound);
                endpoint = QString::fromStdString(zrSfwObjectEndpoint(obj));
                const ZrSfwObjectState found = zrSfwObjectState(obj, timeoutMs);
                state = zrSfwObjectStateName(found);
                deadObject = list[i].binding_type == CosNaming::nobject && found == ZrSfwObjectState::Dead;
            } catch (const CosNaming::NamingContext::NotFound&) {
                state = "dead";  // unbound since the listing
            } catch (const CORBA::Exception&) {
                state = "unreachable";
            }
            if (!prune) {
                lines << QStringLiteral("name %1 %2 %3").arg(nameText(bound), QLatin1String(state), endpoint);
            } else if (deadObject) {
                QString why;
                if (unbind(ctx, bound, why))
                    lines << QStringLiteral("pruned %1 %2").arg(nameText(bound), endpoint);
                else
                    lines << QStringLiteral("kept %1 %2 %3").arg(nameText(bound), endpoint, why);
            }
        }
        if (CORBA::is_nil(rest) || !rest->next_n(kBatch, list.out()))
            break;
    }
    if (!CORBA::is_nil(rest)) {
        try {
            rest->destroy();
        } catch (const CORBA::Exception&) {
            // the naming service drops it by itself
        }
    }
    return lines;
}

}  // namespace

QStringList zrNamesAnswer(const QString& context, int timeoutMs, bool prune)
{
    ZrSfwOrbManager* manager = nullptr;
    if (ZrSfwOrbManager::getObject(manager) < 0 || !manager)
        return {QStringLiteral("names error no ORB")};
    QStringList lines;
    const QString shown = context.left(80);
    try {
        CosNaming::NamingContext_var ctx = contextFor(manager->orb(), context);
        if (CORBA::is_nil(ctx))
            lines << QStringLiteral("names error %1 is no naming context").arg(shown);
        else
            lines = bindingLines(ctx, timeoutMs, prune);
        if (!CORBA::is_nil(ctx) && prune)
            lines << QStringLiteral("names pruned %1")
                         .arg(std::count_if(lines.begin(), lines.end(),
                                            [](const QString& l) { return l.startsWith(QLatin1String("pruned ")); }));
        else if (!CORBA::is_nil(ctx))
            lines << QStringLiteral("names %1").arg(lines.size());
    } catch (const CORBA::ORB::InvalidName&) {
        lines = QStringList{QStringLiteral("names error no NameService configured")};
    } catch (const CosNaming::NamingContext::InvalidName&) {
        lines = QStringList{QStringLiteral("names error %1 is no valid name").arg(shown)};
    } catch (const CosNaming::NamingContext::NotFound&) {
        lines = QStringList{QStringLiteral("names error %1 is not bound").arg(shown)};
    } catch (const CORBA::Exception& e) {
        lines = QStringList{QStringLiteral("names error naming service: %1").arg(QLatin1String(e._name()))};
    }
    manager->releaseObject(false);
    return lines;
}

// What the module's tests read of an instance class's creator beyond the
// framework's interface: the class's current creator, its count, and how
// many variables the hand-out list holds. The creator befriends this
// template and nothing else; production code never includes it.
#ifndef ZRTLCREATORPROBE_H
#define ZRTLCREATORPROBE_H

#include "zrsfwhmiserviceadaptercreator.h"

#include <cstddef>

template <class T>
struct ZrTlCreatorProbe {
    using Creator = ZrSfwHmiServiceAdapterCreator<T>;

    // The class's current creator, null when there is none.
    static Creator* current()
    {
        const auto state = Creator::s_class.lock();
        return state->pCurrent;
    }
    // The current creator's count, -100 when there is no creator.
    static long refCount()
    {
        const auto state = Creator::s_class.lock();
        return state->pCurrent ? state->pCurrent->m_nRefCount : -100;
    }
    // How many callers' variables the hand-out list holds.
    static std::size_t handOutCount()
    {
        const auto state = Creator::s_class.lock();
        return state->handOut.size();
    }
};

#endif

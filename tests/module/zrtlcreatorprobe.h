// What the module's tests read of an instance class's creator beyond the
// framework's interface: the class's current creator, its count, and how
// many variables the hand-out list holds. The creator befriends this
// template and nothing else; production code never includes it.
#ifndef ZRTLCREATORPROBE_H
#define ZRTLCREATORPROBE_H

#include "zrsfwhmiserviceadaptercreator.h"

#include <ace/Guard_T.h>

#include <cstddef>

template <class T>
struct ZrTlCreatorProbe {
    using Creator = ZrSfwHmiServiceAdapterCreator<T>;

    // The class's current creator, null when there is none.
    static Creator* current()
    {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(Creator::s_lock);
        return Creator::s_pCurrent;
    }
    // The current creator's count, -100 when there is no creator.
    static long refCount()
    {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(Creator::s_lock);
        return Creator::s_pCurrent ? Creator::s_pCurrent->m_nRefCount : -100;
    }
    // How many callers' variables the hand-out list holds.
    static std::size_t handOutCount()
    {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(Creator::s_lock);
        return Creator::s_handOut.size();
    }
};

#endif

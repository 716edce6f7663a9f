#pragma once

#include "dictation/DictationDelivery.h"
#include "dictation/DictationRecording.h"
#include "dictation/PushToTalk.h"
#include "dictation/VoiceController.h"

#include <QtGlobal>

// The controller's parts are its children: its tests drive and read the push-to-talk gesture, the recording's
// ticks and the delivery's watch on the parts themselves.
template <typename Part> Part& controllerPart(const VoiceController& controller) {
    Part* part = controller.findChild<Part*>(QString(), Qt::FindDirectChildrenOnly);
    if (!part)
        qFatal("The voice controller has no %s", Part::staticMetaObject.className());
    return *part;
}

inline PushToTalk& pushToTalkOf(const VoiceController& controller) {
    return controllerPart<PushToTalk>(controller);
}
inline DictationRecording& recordingOf(const VoiceController& controller) {
    return controllerPart<DictationRecording>(controller);
}
inline DictationDelivery& deliveryOf(const VoiceController& controller) {
    return controllerPart<DictationDelivery>(controller);
}

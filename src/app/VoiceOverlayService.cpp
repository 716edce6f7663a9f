/*
 * Builds the overlay controller on the first start() from the shared dictation, speech and
 * platform services; a later start() finds it made and does nothing.
 */
#include "app/VoiceOverlayService.h"

#include "app/AppDictation.h"
#include "dictation/VoiceOverlayController.h"
#include "platform/Defaults.h"
#include "platform/GlobalPointerMonitor.h"
#include "platform/ScreenModel.h"
#include "platform/WindowShape.h"
#include "platform/WindowTraits.h"
#include "speech/VoiceLocal.h"

VoiceOverlayService::VoiceOverlayService() = default;

// Defined here because unique_ptr can delete VoiceOverlayController only where its type is
// complete.
VoiceOverlayService::~VoiceOverlayService() = default;

void VoiceOverlayService::start() {
    if (m_overlay)
        return;
    m_overlay = std::make_unique<VoiceOverlayController>(VoiceOverlayController::Services{
        AppDictation::shared().controller(), VoiceLocal::shared(), Defaults::standard(),
        ScreenModel::shared(), GlobalPointerMonitor::shared(), WindowTraits::shared(),
        WindowShape::shared()});
}

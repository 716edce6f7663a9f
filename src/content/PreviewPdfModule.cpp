/*
 * Resolves the PDF module's entry point once and keeps the answer, null included, so a failed load
 * is not retried.
 */
#include "content/PreviewPdfModule.h"

#include "platform/ModuleLibrary.h"

const PreviewPdfModule* PreviewPdfModule::load() {
    static const PreviewPdfModule* const module = [] {
        using Entry = const PreviewPdfModule* (*)();
        const auto entry = reinterpret_cast<Entry>(
            ModuleLibrary::entry(QStringLiteral("marlune-pdf"), "marlune_preview_pdf_module"));
        return entry ? entry() : nullptr;
    }();
    return module;
}

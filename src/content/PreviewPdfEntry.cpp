/*
 * Forwards the PDF module's calls to PreviewPdfView and hands out one shared, stateless object,
 * built at the first call.
 */
#include "content/PreviewPdfEntry.h"

std::optional<PreviewPdfView::Document> PreviewPdfEntry::open(const QString& path) const {
    return PreviewPdfView::open(path);
}

QWidget* PreviewPdfEntry::view(PreviewPdfView::Document document) const {
    return new PreviewPdfView(std::move(document));
}

const PreviewPdfModule* marlune_preview_pdf_module() {
    static const PreviewPdfEntry entry;
    return &entry;
}

#pragma once

#include "content/PreviewPdfModule.h"

#include <QtGlobal>

// The PDF module's side of PreviewPdfModule: PreviewPdfView over QtPdf.
class PreviewPdfEntry final : public PreviewPdfModule {
public:
    std::optional<PreviewPdfView::Document> open(const QString& path) const override;
    QWidget* view(PreviewPdfView::Document document) const override;
};

// The module's entry point, which PreviewPdfModule::load() resolves: the one PreviewPdfEntry.
extern "C" Q_DECL_EXPORT const PreviewPdfModule* marlune_preview_pdf_module();

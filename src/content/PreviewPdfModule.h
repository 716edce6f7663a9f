#pragma once

#include "content/PreviewPdfView.h"

#include <QString>

#include <optional>

// What the file preview asks of the PDF module (libmarlune-pdf.so beside the executable, platform/ModuleLibrary):
// the PDF view and the QtPdf (PDFium) it draws with, which the app does not link. The module loads with the
// first PDF opened.
class PreviewPdfModule {
public:
    // The module, loaded at the first call; null when it cannot load. Blocking the first time: off the main
    // thread.
    static const PreviewPdfModule* load();

    // PreviewPdfView::open: blocking, off the main thread.
    virtual std::optional<PreviewPdfView::Document> open(const QString& path) const = 0;
    // A PreviewPdfView of the opened document, owned by its caller. A widget to the app: the view's class (its
    // type information too) is the module's alone.
    virtual QWidget* view(PreviewPdfView::Document document) const = 0;

protected:
    ~PreviewPdfModule() = default;
};

#pragma once

#include "codex/CodexBridgeRunner.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>

#include <QCoroTask>

#include <memory>

struct CodexBridge;

// A flow's cancellation as the Codex calls take it; null means the call cannot be stopped from outside.
using CodexCancellation = std::shared_ptr<CodexCancelToken>;

// What a bridge asks of the place where reads are kept (CodexThreadReads): whether a call is one it keeps, and
// that read, given from what was kept or run through the plain bridge it is handed. Declared apart so that the
// bridge can hold one without including the keeper, which itself runs bridges.
class CodexKeptReads : public QObject {
public:
    using QObject::QObject;

    virtual bool keeps(const QStringList& arguments) const = 0;
    virtual QCoro::Task<CodexResult<QByteArray>> read(CodexBridge bridge, QStringList arguments,
                                                      CodexCancellation cancellation) = 0;
};

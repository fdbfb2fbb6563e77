// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <new>

#include "fileio/failures.h"

class QWidget;

namespace forms {

/// The application's title: the program file's name without folder and extension, its
/// first letter in upper case and every letter after it in lower case ("Teloria").
QString applicationTitle(const QString &programPath);
/// applicationTitle() of the running program.
QString applicationTitle();

/// The error box: an error icon, an OK button, the application's title, and @p message
/// with its full stop.
void showFailure(QWidget *parent, const QByteArray &message);

/// Runs a command for an event handler. A failure ends the command where it happened and
/// is shown in the error box; the program goes on with the state the command left. No
/// exception leaves this function, so none crosses a Qt frame.
template <typename Command> void guarded(QWidget *parent, Command &&command) noexcept
{
    try {
        command();
    } catch (const WorkCancelled &) {
        // The user stopped it: nothing to report.
    } catch (const Failure &e) {
        showFailure(parent, QByteArray(e.what()));
    } catch (const std::bad_alloc &) {
        showFailure(parent, QByteArrayLiteral("Out of memory"));
    } catch (const std::exception &e) {
        showFailure(parent, QByteArray(e.what()));
    }
}

} // namespace forms

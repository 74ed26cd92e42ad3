#pragma once
// Every command handler of the program's windows runs through RunHandler: an error that reaches
// the handler is shown in one box that names it, and the program keeps running.

#include "common/error.h"

#include <QString>
#include <functional>

class QWidget;

// "Erreur d'exécution 'N' :" and the description (the source on a line of its own).
QString ErrorText(const quill::Error& e);

// Shows the error box (critical icon, title "Quillpak").
void ShowError(QWidget* parent, const quill::Error& e);

// Runs a handler while marking the program busy (see quitgate.h); errors are caught and shown.
void RunHandler(QWidget* parent, const std::function<void()>& handler);

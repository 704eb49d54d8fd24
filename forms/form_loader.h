// Applies a decoded form stream to a form: makes each child by its class
// name, sets every property by name in stream order, assigns the published
// fields and binds events to the published methods. Any name the form or the
// registry does not know is an EReadError that names it; nothing is skipped.
#pragma once

#include "forms/form_stream.h"
#include "forms/published.h"

class TWinControl;

// `form` is the stream's root: a form, or any control that stands for one.
void ApplyFormStream(TWinControl& form, const TPublishedTable& published,
                     const TStreamObject& root);

// Keyboard and mouse input of the two screens.
#pragma once

#include "core/app.h"

Cmd homeKey(App& app, const tea::KeyMsg& key);
Cmd chatKey(App& app, const tea::KeyMsg& key);
// Sends the first line queued while a turn ran, when there is one and the
// turn is idle; none otherwise.
Cmd sendQueued(App& app);
// Mouse events on the chat screen: the wheel scrolls, a click toggles a card.
void chatMouse(App& app, const tea::MouseMsg& mouse);

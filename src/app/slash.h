// Slash commands: lines that begin with "/" are for the program itself.
#pragma once

#include <string>
#include <string_view>

#include "core/app.h"

bool isExactCmd(std::string_view word);
Cmd runCmd(App& app, const std::string& line);
// The text of /sid: the session's id, title, start, tokens and file.
std::string sessionCard(const LiveSession& session);
std::string lastReply(const App& app);
void popLastExchange(App& app);

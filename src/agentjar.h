#pragma once

#include <QString>

// The authlib-injector agent as a file on disk. The game is started with it as a Java
// agent, and Java refuses to start at all unless the jar's manifest names the class that
// starts the agent (Premain-Class) and the jar holds that class: a file left empty by a
// crash or a disk fault, or whatever an address served, must never be taken for it.
namespace AgentJar {

// Whether the file at path is a jar that Java can start as an agent.
bool isAgent(const QString& path);

} // namespace AgentJar

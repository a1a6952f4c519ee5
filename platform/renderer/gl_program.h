// Compiling and linking GLSL programs for either dialect from one source.
//
// Shader bodies are written in the common subset of GLSL 3.30 core and GLSL ES 3.00; only the
// first lines differ, and GlslDialect supplies them. Needs a current GL context.
#pragma once

#include <string_view>

#include "platform/gl/gl_api.h"

namespace platform::render {

enum class GlslDialect { DesktopCore330, Es300 };

// The dialect the current context speaks.
GlslDialect CurrentDialect();

// "#version ..." and the precision lines for `dialect`.
std::string_view DialectPreamble(GlslDialect dialect);

// Compiles and links a program; on failure logs the compiler's message naming `name` and
// returns 0.
GLuint BuildProgram(GlslDialect dialect, std::string_view vertexBody, std::string_view fragmentBody,
                    std::string_view name);

}  // namespace platform::render

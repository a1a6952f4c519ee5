/*
 * Turns one preamble and two shader bodies into a linked GL program. BuildProgram sends the vertex
 * stage, then the fragment stage, through Compile and links the pair; a 0 from either stage ends
 * the build, and shaders already made are deleted first. The caller owns the program it receives.
 */
#include "platform/renderer/gl_program.h"

#include <string>

#include "platform/log.h"

namespace platform::render {
namespace {

GLuint Compile(GLenum stage, std::string_view preamble, std::string_view body, std::string_view name) {
  const GLuint shader = glCreateShader(stage);
  const char* parts[2] = {preamble.data(), body.data()};
  // A string_view need not end in a null character, so GL gets explicit lengths. It joins the
  // parts in order, and the preamble goes first because #version must precede all other code.
  const GLint lengths[2] = {static_cast<GLint>(preamble.size()), static_cast<GLint>(body.size())};
  glShaderSource(shader, 2, parts, lengths);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    char log[2048] = {};
    glGetShaderInfoLog(shader, sizeof(log) - 1, nullptr, log);
    LogError(std::string("Renderer: the ") + (stage == GL_VERTEX_SHADER ? "vertex" : "fragment") +
             " shader of '" + std::string(name) + "' does not compile: " + log);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

}  // namespace

GlslDialect CurrentDialect() {
  return GlIsDesktop() ? GlslDialect::DesktopCore330 : GlslDialect::Es300;
}

std::string_view DialectPreamble(GlslDialect dialect) {
  // Precision lines are accepted (and ignored) by desktop GLSL 3.30 as well.
  if (dialect == GlslDialect::Es300) {
    // GLSL ES gives fragment shaders no default precision for float or sampler2DShadow, so shaders
    // using them would not compile without these lines.
    return "#version 300 es\nprecision highp float;\nprecision highp int;\nprecision highp sampler2DShadow;\n";
  }
  return "#version 330 core\nprecision highp float;\nprecision highp int;\nprecision highp sampler2DShadow;\n";
}

GLuint BuildProgram(GlslDialect dialect, std::string_view vertexBody, std::string_view fragmentBody,
                    std::string_view name) {
  const std::string_view preamble = DialectPreamble(dialect);
  const GLuint vs = Compile(GL_VERTEX_SHADER, preamble, vertexBody, name);
  if (!vs) return 0;
  const GLuint fs = Compile(GL_FRAGMENT_SHADER, preamble, fragmentBody, name);
  if (!fs) {
    glDeleteShader(vs);
    return 0;
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  // An attached shader is only marked here and goes when the program is deleted, so both the
  // success and failure paths are covered.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    char log[2048] = {};
    glGetProgramInfoLog(program, sizeof(log) - 1, nullptr, log);
    LogError("Renderer: the program '" + std::string(name) + "' does not link: " + log);
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

}  // namespace platform::render

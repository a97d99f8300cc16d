// The OpenGL entry points the render pass calls, taken from the context's own loader. A process
// may hold two GL libraries (the widget toolkit's dispatch and Mesa's off-screen one); calls bound
// by the linker would reach whichever was loaded first and draw nothing.
#pragma once

// Has glext.h declare its functions and not just their pointer types. The table below takes each
// member's type from such a declaration, so without this define the names that come only from
// glext.h would be unknown. It must stand before the GL includes, and it has no effect in a source
// file that has already included glext.h without it.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

namespace korvia::render3d {

// The one list behind both the table's members and their loading: X is applied to each name, once
// to declare a pointer in GlApi and once in LoadGlApi to resolve the name as text. A name added
// here is therefore declared and loaded without further work, but it also needs a call macro at
// the end of this header. Without one a plain call still compiles and goes to the function bound
// by the linker, past the table. Each line but the last needs its trailing backslash.
#define KORVIA_GL_FUNCTIONS(X)                                                                                         \
    X(glActiveTexture)                                                                                                 \
    X(glAttachShader)                                                                                                  \
    X(glBindFramebuffer)                                                                                               \
    X(glBindRenderbuffer)                                                                                              \
    X(glBindTexture)                                                                                                   \
    X(glBlendEquation)                                                                                                 \
    X(glBlendFunc)                                                                                                     \
    X(glBlendFuncSeparate)                                                                                             \
    X(glCheckFramebufferStatus)                                                                                        \
    X(glClear)                                                                                                         \
    X(glClearColor)                                                                                                    \
    X(glClearDepth)                                                                                                    \
    X(glColorPointer)                                                                                                  \
    X(glCompileShader)                                                                                                 \
    X(glCreateProgram)                                                                                                 \
    X(glCreateShader)                                                                                                  \
    X(glDeleteFramebuffers)                                                                                            \
    X(glDeleteProgram)                                                                                                 \
    X(glDeleteRenderbuffers)                                                                                           \
    X(glDeleteShader)                                                                                                  \
    X(glDeleteTextures)                                                                                                \
    X(glDepthFunc)                                                                                                     \
    X(glDepthMask)                                                                                                     \
    X(glDisable)                                                                                                       \
    X(glDisableClientState)                                                                                            \
    X(glDrawArrays)                                                                                                    \
    X(glDrawBuffer)                                                                                                    \
    X(glDrawElements)                                                                                                  \
    X(glEnable)                                                                                                        \
    X(glEnableClientState)                                                                                             \
    X(glFinish)                                                                                                        \
    X(glFramebufferRenderbuffer)                                                                                       \
    X(glFramebufferTexture2D)                                                                                          \
    X(glGenFramebuffers)                                                                                               \
    X(glGenRenderbuffers)                                                                                              \
    X(glGenTextures)                                                                                                   \
    X(glGetError)                                                                                                      \
    X(glGetIntegerv)                                                                                                   \
    X(glGetProgramiv)                                                                                                  \
    X(glGetShaderInfoLog)                                                                                              \
    X(glGetShaderiv)                                                                                                   \
    X(glGetTexImage)                                                                                                   \
    X(glGetUniformLocation)                                                                                            \
    X(glLinkProgram)                                                                                                   \
    X(glPixelStorei)                                                                                                   \
    X(glReadBuffer)                                                                                                    \
    X(glRenderbufferStorage)                                                                                           \
    X(glShaderSource)                                                                                                  \
    X(glTexCoordPointer)                                                                                               \
    X(glTexImage2D)                                                                                                    \
    X(glTexImage3D)                                                                                                    \
    X(glTexParameteri)                                                                                                 \
    X(glTexSubImage2D)                                                                                                 \
    X(glUniform1f)                                                                                                     \
    X(glUniform1i)                                                                                                     \
    X(glUniform3fv)                                                                                                    \
    X(glUniform4f)                                                                                                     \
    X(glUniformMatrix4fv)                                                                                              \
    X(glUseProgram)                                                                                                    \
    X(glVertexPointer)                                                                                                 \
    X(glViewport)

// One pointer for each listed function, null until LoadGlApi has resolved it. Nothing checks a
// pointer before a call, so loading has to succeed before any code draws or uploads, and the
// addresses must suit the context that is current when they are used.
struct GlApi {
// Gives the member the exact signature of the GL function it is named after. The leading :: is
// needed because the member has the same name as the global function. decltype does not evaluate
// its operand, so this refers to the function's type without making the program link against it.
#define KORVIA_GL_MEMBER(name) decltype(&::name) name = nullptr;
    KORVIA_GL_FUNCTIONS(KORVIA_GL_MEMBER)
#undef KORVIA_GL_MEMBER
};

using GlResolve = void (*(*)(const char*))();
// Fills the table from `resolve`; false when an entry point is missing.
bool LoadGlApi(GlResolve resolve);
// Returns the same table on each call, so loading again replaces the pointers for all users at
// once. It is created on first use, which lets code that runs during static initialisation reach
// it, though its pointers are then still null unless loaded.
GlApi& Gl();

// Makes the texture `name` when it is 0 and loads a BGRA image into it as RGBA8, filtered nearest
// and clamped at its edges; the texture stays bound.
void LoadBgraTexture(GLuint& name, int width, int height, const void* texels);

}  // namespace korvia::render3d

#ifndef KORVIA_GL_NO_CALL_MACROS
// From here on a plain GL call in an including file goes through the table. The macros take no
// parameters, so they replace the bare name wherever it appears, even where only its address is
// wanted. The name inside its own replacement is not expanded again, which is why it can end in
// the member of the same name. They come after the GL headers and the table, whose declarations
// they would otherwise rewrite. A macro whose name is not in the list above fails to compile on
// use.
#define glActiveTexture (::korvia::render3d::Gl().glActiveTexture)
#define glAttachShader (::korvia::render3d::Gl().glAttachShader)
#define glBindFramebuffer (::korvia::render3d::Gl().glBindFramebuffer)
#define glBindRenderbuffer (::korvia::render3d::Gl().glBindRenderbuffer)
// Acts on the active texture unit. LoadBgraTexture returns with its texture bound, and the cube
// code binds 0 afterwards so that later work does not touch the letter texture by accident.
#define glBindTexture (::korvia::render3d::Gl().glBindTexture)
#define glBlendEquation (::korvia::render3d::Gl().glBlendEquation)
#define glBlendFunc (::korvia::render3d::Gl().glBlendFunc)
#define glBlendFuncSeparate (::korvia::render3d::Gl().glBlendFuncSeparate)
#define glCheckFramebufferStatus (::korvia::render3d::Gl().glCheckFramebufferStatus)
#define glClear (::korvia::render3d::Gl().glClear)
#define glClearColor (::korvia::render3d::Gl().glClearColor)
#define glClearDepth (::korvia::render3d::Gl().glClearDepth)
// Like the other client array calls here, this belongs to the compatibility profile, so a core
// profile context cannot serve the cube's drawing.
#define glColorPointer (::korvia::render3d::Gl().glColorPointer)
#define glCompileShader (::korvia::render3d::Gl().glCompileShader)
#define glCreateProgram (::korvia::render3d::Gl().glCreateProgram)
#define glCreateShader (::korvia::render3d::Gl().glCreateShader)
#define glDeleteFramebuffers (::korvia::render3d::Gl().glDeleteFramebuffers)
#define glDeleteProgram (::korvia::render3d::Gl().glDeleteProgram)
#define glDeleteRenderbuffers (::korvia::render3d::Gl().glDeleteRenderbuffers)
#define glDeleteShader (::korvia::render3d::Gl().glDeleteShader)
// GL ignores the name 0, but a deleted name may be handed out again, so an owner has to forget it,
// as CreateLabelTexture does on failure.
#define glDeleteTextures (::korvia::render3d::Gl().glDeleteTextures)
#define glDepthFunc (::korvia::render3d::Gl().glDepthFunc)
#define glDepthMask (::korvia::render3d::Gl().glDepthMask)
#define glDisable (::korvia::render3d::Gl().glDisable)
#define glDisableClientState (::korvia::render3d::Gl().glDisableClientState)
// With client arrays the vertex data is read during this call, so an array on the stack, such as
// the letter quad, only has to live until it returns.
#define glDrawArrays (::korvia::render3d::Gl().glDrawArrays)
#define glDrawBuffer (::korvia::render3d::Gl().glDrawBuffer)
#define glDrawElements (::korvia::render3d::Gl().glDrawElements)
#define glEnable (::korvia::render3d::Gl().glEnable)
#define glEnableClientState (::korvia::render3d::Gl().glEnableClientState)
#define glFinish (::korvia::render3d::Gl().glFinish)
#define glFramebufferRenderbuffer (::korvia::render3d::Gl().glFramebufferRenderbuffer)
#define glFramebufferTexture2D (::korvia::render3d::Gl().glFramebufferTexture2D)
#define glGenFramebuffers (::korvia::render3d::Gl().glGenFramebuffers)
#define glGenRenderbuffers (::korvia::render3d::Gl().glGenRenderbuffers)
#define glGenTextures (::korvia::render3d::Gl().glGenTextures)
// Reading an error also clears it, so a caller that needs the code must keep it, as
// CreateLabelTexture does for its log entry.
#define glGetError (::korvia::render3d::Gl().glGetError)
#define glGetIntegerv (::korvia::render3d::Gl().glGetIntegerv)
#define glGetProgramiv (::korvia::render3d::Gl().glGetProgramiv)
#define glGetShaderInfoLog (::korvia::render3d::Gl().glGetShaderInfoLog)
#define glGetShaderiv (::korvia::render3d::Gl().glGetShaderiv)
#define glGetTexImage (::korvia::render3d::Gl().glGetTexImage)
// Gives -1 for a name the linked program does not use, and the glUniform calls silently ignore
// that location. A misspelt "mvp" thus shows up as a wrong picture and not as a GL error.
#define glGetUniformLocation (::korvia::render3d::Gl().glGetUniformLocation)
#define glLinkProgram (::korvia::render3d::Gl().glLinkProgram)
// The setting belongs to the context and outlasts the upload that made it. LoadBgraTexture sets 4,
// which fits texels of 4 bytes at any width, so rows follow each other without padding.
#define glPixelStorei (::korvia::render3d::Gl().glPixelStorei)
#define glReadBuffer (::korvia::render3d::Gl().glReadBuffer)
#define glRenderbufferStorage (::korvia::render3d::Gl().glRenderbufferStorage)
#define glShaderSource (::korvia::render3d::Gl().glShaderSource)
#define glTexCoordPointer (::korvia::render3d::Gl().glTexCoordPointer)
#define glTexImage2D (::korvia::render3d::Gl().glTexImage2D)
#define glTexImage3D (::korvia::render3d::Gl().glTexImage3D)
#define glTexParameteri (::korvia::render3d::Gl().glTexParameteri)
#define glTexSubImage2D (::korvia::render3d::Gl().glTexSubImage2D)
#define glUniform1f (::korvia::render3d::Gl().glUniform1f)
#define glUniform1i (::korvia::render3d::Gl().glUniform1i)
#define glUniform3fv (::korvia::render3d::Gl().glUniform3fv)
#define glUniform4f (::korvia::render3d::Gl().glUniform4f)
// Writes to the program in use, so glUseProgram has to come first, as in Draw and DrawLabels.
#define glUniformMatrix4fv (::korvia::render3d::Gl().glUniformMatrix4fv)
#define glUseProgram (::korvia::render3d::Gl().glUseProgram)
// The list has no glBindBuffer, so code that draws through this table passes addresses in its own
// memory, and no buffer object may be bound for arrays at that time.
#define glVertexPointer (::korvia::render3d::Gl().glVertexPointer)
// Counts y from the bottom of the frame, while the cube code keeps rows from the top and converts
// at the call: a letter 19 high at row 440 of a 480 high frame starts at 480 - (440 + 19) = 21.
#define glViewport (::korvia::render3d::Gl().glViewport)
#endif

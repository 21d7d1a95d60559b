/*
 * Keeps one texture and a framebuffer that reads from it, and shows the picture by a blit, with no
 * shader or geometry. Uploading makes the GL objects on first use and allocates new storage only
 * when the frame size changes; drawing copies the texture into the current viewport, and does
 * nothing until an upload has made the framebuffer. Both hold a guard object that reads the GL
 * state when built and restores it on leaving the scope.
 */
#include "gl_picture.h"

#include <kodi/gui/gl/GL.h>

namespace kivo::kodi_viz {

namespace {

// The state upload() and draw() change, as it was before.
class SavedGlState {
public:
    SavedGlState() {
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active_texture_);
        // A 2D texture binding belongs to the active unit. The caller's unit is noted first, then
        // unit 0 is made active so that the binding read next is the one an upload replaces.
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture_);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_framebuffer_);
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpack_buffer_);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack_alignment_);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &unpack_row_length_);
        glGetIntegerv(GL_UNPACK_SKIP_ROWS, &unpack_skip_rows_);
        glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &unpack_skip_pixels_);
        framebuffer_srgb_ = glIsEnabled(GL_FRAMEBUFFER_SRGB);
    }
    SavedGlState(const SavedGlState&) = delete;
    SavedGlState& operator=(const SavedGlState&) = delete;
    ~SavedGlState() {
        // Unit 0 is still active here, so its texture goes back before the caller's unit is made
        // active again. The other order would bind the texture to the wrong unit.
        glBindTexture(GL_TEXTURE_2D, GLuint(texture_));
        glActiveTexture(GLenum(active_texture_));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_framebuffer_));
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(unpack_buffer_));
        glPixelStorei(GL_UNPACK_ALIGNMENT, unpack_alignment_);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, unpack_row_length_);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, unpack_skip_rows_);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, unpack_skip_pixels_);
        if (framebuffer_srgb_) glEnable(GL_FRAMEBUFFER_SRGB);
        else glDisable(GL_FRAMEBUFFER_SRGB);
    }

private:
    GLint active_texture_ = GL_TEXTURE0;
    GLint texture_ = 0;
    GLint read_framebuffer_ = 0;
    GLint unpack_buffer_ = 0;
    GLint unpack_alignment_ = 4;
    GLint unpack_row_length_ = 0;
    GLint unpack_skip_rows_ = 0;
    GLint unpack_skip_pixels_ = 0;
    GLboolean framebuffer_srgb_ = GL_FALSE;
};

}  // namespace

void GlPicture::upload(const uint8_t* rgba, host::FrameSize size) {
    if (size.width < 1 || size.height < 1) return;
    const SavedGlState saved;
    // With an unpack buffer bound, GL would read the `rgba` pointer as an offset into that buffer.
    // The settings after it describe rows with no gaps; four-byte pixels meet an alignment of 4 at
    // any width.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    if (texture_ == 0) glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    if (size != size_) {
        // Rows go in top row first, so the texture is upside down; draw() turns it over.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.width, size.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        // GL's default minifying filter expects mipmaps, while only level 0 is given here.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        if (framebuffer_ == 0) glGenFramebuffers(1, &framebuffer_);
        // Only the read target is bound, so the draw framebuffer stays the caller's; the blit in
        // draw() relies on that to reach the screen.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
        size_ = size;
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size.width, size.height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    }
}

void GlPicture::draw() const {
    if (framebuffer_ == 0) return;
    const SavedGlState saved;
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // With a viewport at (10, 20) of 640 by 480, the blit runs in y from 500 down to 20; the
    // swapped edges turn the picture over.
    const GLint x = viewport[0], y = viewport[1], width = viewport[2], height = viewport[3];
    if (width < 1 || height < 1) return;
    // Left on, GL could convert the colours to sRGB while writing and change the values uploaded.
    glDisable(GL_FRAMEBUFFER_SRGB);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    const bool same_size = width == size_.width && height == size_.height;
    // The frame's top row is the texture's first: copied to the viewport's top edge.
    glBlitFramebuffer(0, 0, size_.width, size_.height, x, y + height, x + width, y, GL_COLOR_BUFFER_BIT,
                      same_size ? GL_NEAREST : GL_LINEAR);
}

void GlPicture::release() {
    // Names are checked and then zeroed, so releasing twice, or before any upload, deletes
    // nothing.
    if (framebuffer_ != 0) glDeleteFramebuffers(1, &framebuffer_);
    if (texture_ != 0) glDeleteTextures(1, &texture_);
    framebuffer_ = 0;
    texture_ = 0;
    // The size described storage that is now gone, so it is cleared along with the names.
    size_ = {};
}

}  // namespace kivo::kodi_viz

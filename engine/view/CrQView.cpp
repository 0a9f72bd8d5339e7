/*
 * Draws markers as single OpenGL points in the current context and keeps their colour as integers,
 * converted from and to fractions.
 */
#include "engine/view/CrQView.h"

#include <GL/gl.h>

void CrQView::DrawMarkerPoint(CrVec3 point, int32_t size) {
  glColor3f(static_cast<float>(markerColor_[0] / 255.0), static_cast<float>(markerColor_[1] / 255.0),
            static_cast<float>(markerColor_[2] / 255.0));
  DrawPointGL(point, size == 0 ? markerSize_ : size);
}

void CrQView::DrawPointGL(const CrVec3& point, int32_t pixels) const {
  // Factors 0 and 1 both leave the size unchanged.
  if (supersampling_ > 1) pixels *= supersampling_;
  // OpenGL rejects a size change between glBegin and glEnd.
  glPointSize(static_cast<float>(pixels));
  glBegin(GL_POINTS);
  glVertex3d(point.x, point.y, point.z);
  glEnd();
}

void CrQView::SetMarkerColor(double r, double g, double b) {
  // The cast drops the fraction: 0.9 gives 229.5, kept as 229.
  markerColor_[0] = static_cast<int32_t>(r * 255.0);
  markerColor_[1] = static_cast<int32_t>(g * 255.0);
  markerColor_[2] = static_cast<int32_t>(b * 255.0);
}

void CrQView::GetMarkerColor(double* r, double* g, double* b) const {
  *r = markerColor_[0] / 255.0;
  *g = markerColor_[1] / 255.0;
  *b = markerColor_[2] / 255.0;
}

#pragma once

#include "platform/gui/CBitmap.h"
#include "platform/gui/COffscreenContext.h"
#include "platform/gui/CView.h"

namespace Vuvazi
{
/** Makes the text box B draw its content through an off-screen bitmap: the content is rendered
    once and the bitmap drawn at every repaint until the owner throws it away. With a persistence
    amount other than 0, each rendering is drawn over the previous one at that opacity (a fading
    trail), which starts empty at each attach. When no off-screen context can be made nothing is
    drawn and the next repaint tries again. Message thread only. */
template <class B> class BufferedDrawing : public B
{
public:
    using B::B;
    ~BufferedDrawing() override
    {
        cachedImage.reset();
        persistenceImage.reset();
    }

    /** The item's content; the text box as it draws itself. */
    virtual void drawContent(Platform::CDrawContext* context) { B::draw(context); }
    /** The previous rendering at the persistence amount, when there is one. */
    virtual void drawPersistence(Platform::CDrawContext* context)
    {
        if (persistenceImage)
            context->drawBitmap(*persistenceImage, this->getViewSize(), {0.0, 0.0}, persistenceAmount);
    }
    virtual void drawBuffered(Platform::CDrawContext* context);
    void draw(Platform::CDrawContext* context) override { drawBuffered(context); }

    bool attached(Platform::CView* parent) override
    {
        persistenceImage.reset();
        makePersistenceImage();
        return B::attached(parent);
    }
    bool removed(Platform::CView* parent) override
    {
        persistenceImage.reset();
        return B::removed(parent);
    }

    /** A new size renders the content again at that size. */
    void setViewSize(const Platform::CRect& rect, bool invalidate = true) override
    {
        const bool resized = rect.getWidth() != this->getWidth() || rect.getHeight() != this->getHeight();
        B::setViewSize(rect, invalidate);
        if (resized) cachedImage.reset();
    }

    /** The next repaint renders the content again. */
    void dropCachedImage() { cachedImage.reset(); }
    bool hasCachedImage() const { return static_cast<bool>(cachedImage); }
    bool hasPersistenceImage() const { return static_cast<bool>(persistenceImage); }
    Platform::CBitmap* getCachedImage() const { return cachedImage.get(); }
    float getPersistenceAmount() const { return persistenceAmount; }
    /** 0 turns the trail off (its image goes); another amount starts one while attached. */
    void setPersistenceAmount(float amount)
    {
        persistenceAmount = amount;
        if (amount == 0.0f)
            persistenceImage.reset();
        else if (this->isAttached() && !persistenceImage)
            makePersistenceImage();
    }

    bool buffered = false;
    bool invalidateRequest = false;

protected:
    /** The context rendering happens in; none when it cannot be made. */
    virtual Platform::SharedPointer<Platform::COffscreenContext> makeOffscreen(double width, double height)
    {
        return Platform::COffscreenContext::create(this->getFrame(), width, height, 1.0);
    }

private:
    void makePersistenceImage()
    {
        if (persistenceAmount == 0.0f) return;
        const double width = this->getWidth() > 1.0 ? this->getWidth() : 1.0;
        const double height = this->getHeight() > 1.0 ? this->getHeight() : 1.0;
        persistenceImage = Platform::makeOwned<Platform::CBitmap>(width, height, 1.0);
    }

    Platform::SharedPointer<Platform::CBitmap> cachedImage;
    Platform::SharedPointer<Platform::CBitmap> persistenceImage;
    float persistenceAmount = 0.0f;
};

template <class B> void BufferedDrawing<B>::drawBuffered(Platform::CDrawContext* context)
{
    if (!buffered)
    {
        B::draw(context);
        return;
    }
    if (invalidateRequest)
    {
        cachedImage.reset();
        invalidateRequest = false;
    }
    // The content drawing may run scripts, which may take the view out of its panel.
    Platform::SharedPointer<Platform::CView> self(this);
    if (!cachedImage)
    {
        if (auto offscreen = makeOffscreen(this->getWidth(), this->getHeight()))
        {
            const Platform::CRect placed = this->size;
            Platform::CRect origin = placed;
            origin.moveTo(0.0, 0.0);
            this->size = origin;
            offscreen->beginDraw();
            drawPersistence(offscreen.get());
            drawContent(offscreen.get());
            if (persistenceImage) persistenceImage->copyPixelsFrom(*offscreen->getBitmap());
            offscreen->endDraw();
            cachedImage.reset(offscreen->getBitmap());
            this->size = placed;
        }
    }
    if (cachedImage && context) context->drawBitmap(*cachedImage, this->getViewSize(), {0.0, 0.0}, 1.0f);
    this->setDirty(false);
}
} // namespace Vuvazi

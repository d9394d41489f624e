#pragma once

// Process-wide objects. The constructor registers the instance (a later one
// replaces an earlier one), the destructor clears the registration. The
// instance pointer is defined once, in the library that owns T, through
// BASE_SINGLETON_DEFINE; headers of T declare it with BASE_SINGLETON_DECLARE so
// that every module (program and plug-ins) reaches the same object.

namespace Base {

template <typename T>
class Singleton
{
public:
    Singleton() { m_Singleton = this; }
    ~Singleton()
    {
        if (m_Singleton == this)
            m_Singleton = nullptr;
    }
    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;

    static T& getSingleton() { return *getSingletonPtr(); }
    static T* getSingletonPtr() { return m_Singleton ? static_cast<T*>(m_Singleton) : nullptr; }

protected:
    static Singleton<T>* m_Singleton;
};

} // namespace Base

// In the header of T, after its definition, at global scope.
#define BASE_SINGLETON_DECLARE(T) \
    template <> Base::Singleton<T>* Base::Singleton<T>::m_Singleton;

// In exactly one source file of the library that owns T.
#define BASE_SINGLETON_DEFINE(T) \
    template <> Base::Singleton<T>* Base::Singleton<T>::m_Singleton = nullptr;

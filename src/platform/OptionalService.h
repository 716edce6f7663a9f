#pragma once

// Says where a service is given that the app leaves out on purpose: `noService` rather than a pointer left null.
struct NoService {};
inline constexpr NoService noService{};

// A service a view uses when the app gives one, and does without when it gives `noService`. It has no empty
// default, so a struct holding one fails to build until every place that fills it says which.
template <class T> class OptionalService {
public:
    OptionalService(T& service) : m_service(&service) {}
    OptionalService(NoService) {}

    T* get() const { return m_service; }
    T* operator->() const { return m_service; }
    explicit operator bool() const { return m_service != nullptr; }

private:
    T* m_service = nullptr;
};

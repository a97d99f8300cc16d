// The hologram order as the wizard collects it, and the texts the order module shows the user.
#pragma once

#include <string>

// The wizard's order record (its pages fill it; the order package reads it).
struct CVoxelOrderRecord {
    int m_nVoxelCustomerID = 0;
    std::string m_strAccount, m_strLogin, m_strCustomerID;
    std::string m_strOrderID;
    std::string m_strAnnotation;
    int m_nFilmQuantity = 1, m_nDerudaQuantity = 0, m_nCopyQuantity = 0;
    double m_dFilmPrice = 0.0, m_dBoxPrice = 0.0, m_dCopyPrice = 0.0, m_dTotalPrice = 0.0;
    std::string m_strShippingMethod, m_strBillingMethod;
    std::string m_strShipAddress, m_strShipCity, m_strShipState, m_strShipCountry, m_strShipZip;
    std::string m_strShipPhone, m_strShipFax, m_strShipEmail;
    int m_nShipContact = 0;
    std::string m_strBillAddress, m_strBillCity, m_strBillState, m_strBillCountry, m_strBillZip;
    std::string m_strBillPhone, m_strBillFax, m_strBillEmail;
    int m_nBillContact = 0;
    std::string m_strCardNumber, m_strCardHolder, m_strCardExpires;
    std::string m_strPurchaseOrder, m_strContractNumber;
    std::string m_strSpecialInstructions;
    std::string m_strLabelLanguage;
    std::string m_strOrderFolder;
    bool m_bOnline = false, m_bEntireSeries = false, m_bRemovePatientName = false;
};

// Where the order module's messages go (a message box in the viewer, the log in tests).
class IHoloMessages {
public:
    virtual ~IHoloMessages() = default;
    virtual void Show(const std::string& text) = 0;
};

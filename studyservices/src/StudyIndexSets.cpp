/*
 * Binds the columns of a medical imaging index, its login, preset, printer and server settings,
 * and its template records to recordset members. Each DoFieldExchange pairs a column name with a
 * member through an RFX call, in the style of MFC record field exchange, so one list of calls
 * serves the transfers that the CFieldExchange object directs. Most sets are plain column lists,
 * while the series and study query sets also have constructors that fix sort order, cursor type,
 * join condition or tag lookup before any rows are fetched. A column missing from a list never
 * reaches its member through this exchange.
 */
#include "korvia/studyservices/StudyIndexSets.h"

namespace korvia::studyservices {

// PatientUID is the numeric key that CStudySet also binds, and the study query joins on it.
// PatientID is a separate text value, so the two must not be swapped when matching a patient to
// studies. Dates and times are exchanged as text too, which leaves parsing to the caller.
void CPatientSet::DoFieldExchange(CFieldExchange* fx) {
    RFX_Text(fx, "[EthnicGroup]", m_EthnicGroup);
    RFX_Text(fx, "[OtherPatientID]", m_OtherPatientID);
    RFX_Text(fx, "[OtherPatientNames]", m_OtherPatientNames);
    RFX_Text(fx, "[PatientBirthTime]", m_PatientBirthTime);
    RFX_Text(fx, "[PatientComments]", m_PatientComments);
    RFX_Text(fx, "[PatientID]", m_PatientID);
    RFX_Text(fx, "[PatientsBirthDate]", m_PatientsBirthDate);
    RFX_Text(fx, "[PatientsName]", m_PatientsName);
    RFX_Text(fx, "[PatientsSex]", m_PatientsSex);
    RFX_Long(fx, "[PatientUID]", m_PatientUID);
}

// Repeats PatientID and PatientUID from the patient record, so a study row can be tied to its
// patient without reading CPatientSet. Because both names exist in both sets, a query that
// combines them has to qualify these two columns, as CStudyQuerySet does.
void CStudySet::DoFieldExchange(CFieldExchange* fx) {
    RFX_Text(fx, "[AccessDate]", m_AccessDate);
    RFX_Text(fx, "[AccessionNumber]", m_AccessionNumber);
    RFX_Text(fx, "[AccessTime]", m_AccessTime);
    RFX_Text(fx, "[AdditionalPatientsHistory]", m_AdditionalPatientsHistory);
    RFX_Text(fx, "[AdmittingDiagnosesDescription]", m_AdmittingDiagnosesDescription);
    RFX_Text(fx, "[Modality]", m_Modality);
    RFX_Text(fx, "[NameOfPhysiciansReadingStudy]", m_NameOfPhysiciansReadingStudy);
    RFX_Text(fx, "[Occupation]", m_Occupation);
    RFX_Text(fx, "[OperatorsName]", m_OperatorsName);
    RFX_Text(fx, "[PatientID]", m_PatientID);
    RFX_Text(fx, "[PatientsAge]", m_PatientsAge);
    RFX_Text(fx, "[PatientsSize]", m_PatientsSize);
    RFX_Text(fx, "[PatientsWeight]", m_PatientsWeight);
    RFX_Long(fx, "[PatientUID]", m_PatientUID);
    RFX_Text(fx, "[ReferencedStudySequence]", m_ReferencedStudySequence);
    RFX_Text(fx, "[ReferringPhysiciansName]", m_ReferringPhysiciansName);
    RFX_Text(fx, "[Status]", m_Status);
    RFX_Text(fx, "[StudyDate]", m_StudyDate);
    RFX_Text(fx, "[StudyDescription]", m_StudyDescription);
    RFX_Text(fx, "[StudyID]", m_StudyID);
    RFX_Text(fx, "[StudyInstanceUID]", m_StudyInstanceUID);
    RFX_Text(fx, "[StudyTime]", m_StudyTime);
    RFX_Text(fx, "[InstitutionalDepartmentName]", m_InstitutionalDepartmentName);
    RFX_Text(fx, "[InstitutionName]", m_InstitutionName);
    RFX_Text(fx, "[ReadStatus]", m_ReadStatus);
}

// Binds the same sixteen columns as CSeriesQuerySet, apart from that set's image count, so a
// column added here probably belongs there as well. There is no StudyInstanceUID member, so the
// parent study cannot be read from a row of this set.
void CSeriesSet::DoFieldExchange(CFieldExchange* fx) {
    RFX_Text(fx, "[BodyPartExamined]", m_BodyPartExamined);
    RFX_Text(fx, "[LargestPixelValueInSeries]", m_LargestPixelValueInSeries);
    RFX_Text(fx, "[Laterality]", m_Laterality);
    RFX_Text(fx, "[Modality]", m_Modality);
    RFX_Text(fx, "[OperatorsName]", m_OperatorsName);
    RFX_Text(fx, "[PatientPosition]", m_PatientPosition);
    RFX_Text(fx, "[PerformingPhysiciansName]", m_PerformingPhysiciansName);
    RFX_Text(fx, "[ProtocolName]", m_ProtocolName);
    RFX_Text(fx, "[ReferencedStudyComponent]", m_ReferencedStudyComponent);
    RFX_Text(fx, "[SeriesDate]", m_SeriesDate);
    RFX_Text(fx, "[SeriesDescription]", m_SeriesDescription);
    RFX_Text(fx, "[SeriesInstanceUID]", m_SeriesInstanceUID);
    RFX_Text(fx, "[SeriesNumber]", m_SeriesNumber);
    RFX_Text(fx, "[SeriesTime]", m_SeriesTime);
    RFX_Text(fx, "[SmallestPixelValueInSeries]", m_SmallestPixelValueInSeries);
    RFX_Text(fx, "[FrameOfReferenceUID]", m_FrameOfReferenceUID);
}

// Every column here goes through RFX_Text, including numeric ones such as Rows, BitsAllocated and
// SliceLocation. Code that calculates with them must convert first and must handle an empty
// string. Series and study UIDs sit beside the SOP instance UID, so one row identifies its place
// in the hierarchy.
void CImageSet::DoFieldExchange(CFieldExchange* fx) {
    RFX_Text(fx, "[SOPInstanceUID]", m_SOPInstanceUID);
    RFX_Text(fx, "[SeriesInstanceUID]", m_SeriesInstanceUID);
    RFX_Text(fx, "[StudyInstanceUID]", m_StudyInstanceUID);
    RFX_Text(fx, "[Modality]", m_Modality);
    RFX_Text(fx, "[SliceThickness]", m_SliceThickness);
    RFX_Text(fx, "[SpacingBetweenSlices]", m_SpacingBetweenSlices);
    RFX_Text(fx, "[InstanceNumber]", m_InstanceNumber);
    // DICOM writes multi-valued attributes as one string with backslashes between the values:
    // three numbers for a position, six for an orientation, two for pixel spacing. Text in that
    // form, such as "0.5\0.5", has to be split before it is converted.
    RFX_Text(fx, "[ImagePositionPatient]", m_ImagePositionPatient);
    RFX_Text(fx, "[ImageOrientationPatient]", m_ImageOrientationPatient);
    RFX_Text(fx, "[SliceLocation]", m_SliceLocation);
    RFX_Text(fx, "[AcquisitionTime]", m_AcquisitionTime);
    RFX_Text(fx, "[ImageTime]", m_ImageTime);
    RFX_Text(fx, "[SamplesPerPixel]", m_SamplesPerPixel);
    RFX_Text(fx, "[PhotometricInterpretation]", m_PhotometricInterpretation);
    RFX_Text(fx, "[PlanarConfiguration]", m_PlanarConfiguration);
    RFX_Text(fx, "[NumberOfFrames]", m_NumberOfFrames);
    RFX_Text(fx, "[Rows]", m_Rows);
    RFX_Text(fx, "[Columns]", m_Columns);
    RFX_Text(fx, "[PixelSpacing]", m_PixelSpacing);
    RFX_Text(fx, "[ImagerPixelSpacing]", m_ImagerPixelSpacing);
    RFX_Text(fx, "[PixelAspectRatio]", m_PixelAspectRatio);
    RFX_Text(fx, "[BitsAllocated]", m_BitsAllocated);
    RFX_Text(fx, "[BitsStored]", m_BitsStored);
    RFX_Text(fx, "[HighBit]", m_HighBit);
    RFX_Text(fx, "[PixelRepresentation]", m_PixelRepresentation);
    RFX_Text(fx, "[LossyImageCompression]", m_LossyImageCompression);
    RFX_Text(fx, "[EchoNumbers]", m_EchoNumbers);
    RFX_Text(fx, "[TransferSyntax]", m_TransferSyntax);
    RFX_Text(fx, "[SOPClassUID]", m_SOPClassUID);
    RFX_Text(fx, "[Manufacturer]", m_Manufacturer);
    RFX_Text(fx, "[ViewPosition]", m_ViewPosition);
    RFX_Text(fx, "[Laterality]", m_Laterality);
    RFX_Text(fx, "[PresentationIntentType]", m_PresentationIntentType);
    RFX_Text(fx, "[SeriesNumber]", m_SeriesNumber);
    RFX_Text(fx, "[SeriesDescription]", m_SeriesDescription);
    RFX_Text(fx, "[BodyPartExamined]", m_BodyPartExamined);
    RFX_Text(fx, "[ProtocolName]", m_ProtocolName);
    RFX_Text(fx, "[ManufacturersModelName]", m_ManufacturersModelName);
    RFX_Text(fx, "[ImageType]", m_ImageType);
    RFX_Text(fx, "[ViewCodeSequenceMeaning]", m_ViewCodeSequenceMeaning);
    RFX_Text(fx, "[ImageLaterality]", m_ImageLaterality);
    RFX_Text(fx, "[ConvolutionKernel]", m_ConvolutionKernel);
    RFX_Text(fx, "[FrameOfReferenceUID]", m_FrameOfReferenceUID);
}

// Index is the only numeric column; the brackets matter because INDEX is a reserved word in SQL.
void CLoginSet::DoFieldExchange(CFieldExchange* fx) {
    RFX_Long(fx, "[Index]", m_Index);
    RFX_Text(fx, "[Description]", m_Description);
    RFX_Text(fx, "[DomainNameOrWebService]", m_DomainNameOrWebService);
    RFX_Text(fx, "[Type]", m_Type);
}

// Window and Level are exchanged as long integers, so a preset holds whole numbers only: a level
// of 37.5 could not keep its half.
void CPresetsSet::DoFieldExchange(CFieldExchange* fx) {
    RFX_Long(fx, "[FnKey]", m_FnKey);
    RFX_Long(fx, "[Level]", m_Level);
    RFX_Text(fx, "[Modality]", m_Modality);
    RFX_Text(fx, "[Preset]", m_Preset);
    RFX_Long(fx, "[PresetID]", m_PresetID);
    RFX_Long(fx, "[Window]", m_Window);
}

// The brackets are required for names that contain spaces, such as [Film Orientation] and [Min
// Density]. Only the server ID is numeric; port, copies and densities are text and need converting
// before use as numbers.
void CPrintersSet::DoFieldExchange(CFieldExchange* fx) {
    RFX_Long(fx, "[Server ID]", m_ServerID);
    RFX_Text(fx, "[AE Title]", m_AETitle);
    RFX_Text(fx, "[Hostname]", m_Hostname);
    RFX_Text(fx, "[Port]", m_Port);
    RFX_Text(fx, "[Description]", m_Description);
    RFX_Text(fx, "[Type]", m_Type);
    RFX_Text(fx, "[Format]", m_Format);
    RFX_Text(fx, "[Priority]", m_Priority);
    RFX_Text(fx, "[Medium]", m_Medium);
    RFX_Text(fx, "[Copies]", m_Copies);
    RFX_Text(fx, "[Film Orientation]", m_FilmOrientation);
    RFX_Text(fx, "[Film Size]", m_FilmSize);
    RFX_Text(fx, "[Destination]", m_Destination);
    RFX_Text(fx, "[Resolution]", m_Resolution);
    RFX_Text(fx, "[Magnification]", m_Magnification);
    RFX_Text(fx, "[Smoothing]", m_Smoothing);
    RFX_Text(fx, "[Trim]", m_Trim);
    RFX_Text(fx, "[Min Density]", m_MinDensity);
    RFX_Text(fx, "[Max Density]", m_MaxDensity);
    RFX_Text(fx, "[Border]", m_Border);
    RFX_Text(fx, "[Empty]", m_Empty);
    RFX_Text(fx, "[Polarity]", m_Polarity);
    RFX_Text(fx, "[ConfigurationInformation]", m_ConfigurationInformation);
}

// Shares its address columns with CPrintersSet, and the port is text here too.
void CServersSet::DoFieldExchange(CFieldExchange* fx) {
    RFX_Text(fx, "[AE Title]", m_AETitle);
    RFX_Text(fx, "[Hostname]", m_Hostname);
    RFX_Text(fx, "[Port]", m_Port);
    RFX_Long(fx, "[Server ID]", m_ServerID);
    RFX_Text(fx, "[Description]", m_Description);
    RFX_Text(fx, "[Type]", m_Type);
    RFX_Text(fx, "[DeviceID]", m_DeviceID);
    RFX_Text(fx, "[Source]", m_Source);
    // Uses RFX_Int where the server ID uses RFX_Long, so the RFX call has to change along with the
    // member's type. DEFAULT is an SQL keyword, hence the brackets.
    RFX_Int(fx, "[Default]", m_Default);
}

// Offsets, angle, rotation axis, label position and pixel spacing are doubles, so fractions
// survive a save and reload. The flipped, locked and labelled columns are longs rather than
// booleans.
void CTemplateSet::DoFieldExchange(CFieldExchange* fx) {
    RFX_Long(fx, "[Index]", m_Index);
    RFX_Text(fx, "[SOPInstanceUID]", m_SOPInstanceUID);
    RFX_Text(fx, "[SeriesInstanceUID]", m_SeriesInstanceUID);
    RFX_Text(fx, "[StudyInstanceUID]", m_StudyInstanceUID);
    RFX_Text(fx, "[Filename]", m_Filename);
    RFX_Double(fx, "[OffsetX]", m_OffsetX);
    RFX_Double(fx, "[OffsetY]", m_OffsetY);
    RFX_Double(fx, "[Angle]", m_Angle);
    RFX_Double(fx, "[RotateAxisX]", m_RotateAxisX);
    RFX_Double(fx, "[RotateAxisY]", m_RotateAxisY);
    RFX_Long(fx, "[FlippedHorz]", m_FlippedHorz);
    RFX_Long(fx, "[FlippedVert]", m_FlippedVert);
    RFX_Long(fx, "[Locked]", m_Locked);
    RFX_Long(fx, "[Labelled]", m_Labelled);
    RFX_Double(fx, "[LabelX]", m_LabelX);
    RFX_Double(fx, "[LabelY]", m_LabelY);
    RFX_Double(fx, "[PixelSpacingColumn]", m_PixelSpacingColumn);
    RFX_Double(fx, "[PixelSpacingRow]", m_PixelSpacingRow);
    RFX_Long(fx, "[CheckSum]", m_CheckSum);
}

// Carries the same Index and three UID columns as CTemplateSet, followed by two Index and
// PointName pairs. The suffixes 1 and 2 tie each index to its point name, so a pair has to be
// changed together.
void CTemplateAttachmentSet::DoFieldExchange(CFieldExchange* fx) {
    RFX_Long(fx, "[Index]", m_Index);
    RFX_Text(fx, "[SOPInstanceUID]", m_SOPInstanceUID);
    RFX_Text(fx, "[SeriesInstanceUID]", m_SeriesInstanceUID);
    RFX_Text(fx, "[StudyInstanceUID]", m_StudyInstanceUID);
    RFX_Long(fx, "[Index1]", m_Index1);
    RFX_Long(fx, "[Index2]", m_Index2);
    RFX_Text(fx, "[PointName1]", m_PointName1);
    RFX_Text(fx, "[PointName2]", m_PointName2);
}

CSeriesQuerySet::CSeriesQuerySet(sitebase::CDatabase* database) : CBasicRecordset(database) {
    // Orders by date, then time, then number: two series of the same date are separated by time,
    // and the number matters only when both date and time are equal.
    m_strSort = "[SeriesDate] ASC, [SeriesTime] ASC, [SeriesNumber] ASC";
    // A forward-only cursor suits a single pass from first row to last; code that needs to step
    // back must use another cursor type or run the query again.
    m_nDefaultType = forwardOnly;
}

void CSeriesQuerySet::DoFieldExchange(CFieldExchange* fx) {
    RFX_Text(fx, "[Modality]", m_Modality);
    RFX_Text(fx, "[SeriesInstanceUID]", m_SeriesInstanceUID);
    RFX_Text(fx, "[SeriesNumber]", m_SeriesNumber);
    RFX_Text(fx, "[Laterality]", m_Laterality);
    RFX_Text(fx, "[SeriesDate]", m_SeriesDate);
    RFX_Text(fx, "[SeriesTime]", m_SeriesTime);
    RFX_Text(fx, "[PerformingPhysiciansName]", m_PerformingPhysiciansName);
    RFX_Text(fx, "[ProtocolName]", m_ProtocolName);
    RFX_Text(fx, "[SeriesDescription]", m_SeriesDescription);
    RFX_Text(fx, "[OperatorsName]", m_OperatorsName);
    RFX_Text(fx, "[ReferencedStudyComponent]", m_ReferencedStudyComponent);
    RFX_Text(fx, "[BodyPartExamined]", m_BodyPartExamined);
    RFX_Text(fx, "[PatientPosition]", m_PatientPosition);
    RFX_Text(fx, "[SmallestPixelValueInSeries]", m_SmallestPixelValueInSeries);
    RFX_Text(fx, "[LargestPixelValueInSeries]", m_LargestPixelValueInSeries);
    RFX_Text(fx, "[FrameOfReferenceUID]", m_FrameOfReferenceUID);
    // CSeriesSet has no such column, so whatever this set selects from must supply one named
    // NumImages.
    RFX_Int(fx, "[NumImages]", m_NumImages);
}

CStudyQuerySet::CStudyQuerySet(sitebase::CDatabase* database) : CBasicRecordset(database) {
    // This condition joins the two tables. Without it each study would pair with every patient, so
    // 3 patients and 5 studies would give 15 rows instead of at most 5 when PatientUID is unique
    // per patient. Code that narrows the search must append to the filter with AND, since
    // overwriting it drops the join. A study with no matching patient yields no row.
    m_strFilter = "[Study].PatientUID = [Patient].PatientUID";
    // Maps column names to DICOM tags, with the group in the high 16 bits and the element in the
    // low 16: 0x0020000D is (0020,000D), the Study Instance UID. Keys have no brackets or table
    // prefix, so "[StudyDate]" would not match. Only some bound columns have an entry;
    // InstitutionName, for one, does not, so a lookup must allow for a miss.
    m_tagMap = {{"StudyDate", 0x00080020}, {"StudyTime", 0x00080030}, {"AccessionNumber", 0x00080050},
                {"Modality", 0x00080060}, {"ReferringPhysiciansName", 0x00080090}, {"StudyDescription", 0x00081030},
                {"InstitutionalDepartmentName", 0x00081040}, {"PatientsName", 0x00100010}, {"PatientID", 0x00100020},
                {"PatientsBirthDate", 0x00100030}, {"PatientsSex", 0x00100040}, {"StudyInstanceUID", 0x0020000D},
                {"StudyID", 0x00200010}};
}

// Combines the columns of CPatientSet and CStudySet into one row per joined study, so a column
// added to either needs a line here to appear in study query results.
void CStudyQuerySet::DoFieldExchange(CFieldExchange* fx) {
    RFX_Text(fx, "[AccessDate]", m_AccessDate);
    RFX_Text(fx, "[AccessionNumber]", m_AccessionNumber);
    RFX_Text(fx, "[AccessTime]", m_AccessTime);
    // Passes an explicit length of 4000, as PatientComments does below, where the other text
    // columns take the default. CStudySet binds this same column with the default length.
    RFX_Text(fx, "[AdditionalPatientsHistory]", m_AdditionalPatientsHistory, 4000);
    RFX_Text(fx, "[AdmittingDiagnosesDescription]", m_AdmittingDiagnosesDescription);
    RFX_Text(fx, "[EthnicGroup]", m_EthnicGroup);
    RFX_Text(fx, "[Modality]", m_Modality);
    RFX_Text(fx, "[NameOfPhysiciansReadingStudy]", m_NameOfPhysiciansReadingStudy);
    RFX_Text(fx, "[Occupation]", m_Occupation);
    RFX_Text(fx, "[OperatorsName]", m_OperatorsName);
    RFX_Text(fx, "[OtherPatientID]", m_OtherPatientID);
    RFX_Text(fx, "[OtherPatientNames]", m_OtherPatientNames);
    // PatientID and PatientUID exist in both tables, so an unqualified name would be ambiguous in
    // the joined query. Each copy has its own member; the join makes the two PatientUID values
    // equal but does not compare the PatientID texts.
    RFX_Text(fx, "[Patient].PatientID", m_Patient_PatientID);
    RFX_Long(fx, "[Patient].PatientUID", m_Patient_PatientUID);
    RFX_Text(fx, "[PatientBirthTime]", m_PatientBirthTime);
    RFX_Text(fx, "[PatientComments]", m_PatientComments, 4000);
    RFX_Text(fx, "[PatientsAge]", m_PatientsAge);
    RFX_Text(fx, "[PatientsBirthDate]", m_PatientsBirthDate);
    RFX_Text(fx, "[PatientsName]", m_PatientsName);
    RFX_Text(fx, "[PatientsSex]", m_PatientsSex);
    RFX_Text(fx, "[PatientsSize]", m_PatientsSize);
    RFX_Text(fx, "[PatientsWeight]", m_PatientsWeight);
    RFX_Text(fx, "[ReferencedStudySequence]", m_ReferencedStudySequence);
    RFX_Text(fx, "[ReferringPhysiciansName]", m_ReferringPhysiciansName);
    RFX_Text(fx, "[Status]", m_Status);
    RFX_Text(fx, "[Study].PatientID", m_Study_PatientID);
    RFX_Long(fx, "[Study].PatientUID", m_Study_PatientUID);
    RFX_Text(fx, "[ReadStatus]", m_ReadStatus);
    RFX_Text(fx, "[StudyDate]", m_StudyDate);
    RFX_Text(fx, "[StudyDescription]", m_StudyDescription);
    RFX_Text(fx, "[StudyID]", m_StudyID);
    RFX_Text(fx, "[StudyInstanceUID]", m_StudyInstanceUID);
    RFX_Text(fx, "[StudyTime]", m_StudyTime);
    RFX_Text(fx, "[InstitutionName]", m_InstitutionName);
    RFX_Text(fx, "[InstitutionalDepartmentName]", m_InstitutionalDepartmentName);
}

}  // namespace korvia::studyservices
